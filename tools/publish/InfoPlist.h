#pragma once

#include <map>
#include <string>
#include <string_view>

// The string values at the top level of a property list, in XML or in Apple's binary form
// (bplist00), keyed by property name. Other values are left out. Throws PublishError when the
// bytes are not a property list with a dictionary at its top.
namespace InfoPlist {
std::map<std::string, std::string> strings(std::string_view bytes);
} // namespace InfoPlist
