#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

// The text values of a bundle's Contents/Info.plist (an XML property list), by key.
namespace InfoPlist {
std::optional<std::map<std::string, std::string>> read(const std::filesystem::path& bundle);
}
