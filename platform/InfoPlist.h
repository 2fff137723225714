#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The text values of a bundle's Contents/Info.plist (an XML property list), by key.
namespace InfoPlist {
std::optional<std::map<std::string, std::string>> read(const std::filesystem::path& bundle);
// The same from the bytes of an Info.plist; nothing when they aren't an XML property list.
std::optional<std::map<std::string, std::string>> parse(std::string_view xml);
} // namespace InfoPlist
