#pragma once

#include <map>
#include <string>
#include <string_view>

// Apple's binary property lists (bplist00), which Xcode may write as a bundle's Info.plist.
namespace BinaryPlist {
bool is(std::string_view bytes);
// The string values at the top level, keyed by property name; other values are left out. Throws
// PublishError when the bytes are not a binary property list with a dictionary at its top.
std::map<std::string, std::string> strings(std::string_view bytes);
} // namespace BinaryPlist
