#pragma once

#include <string_view>

// Texts of a manifest that later become file names and URL parts, and what makes them safe.
namespace ManifestNames {
// 64 hexadecimal digits (either case: an upper-case digest is decodable, it just never matches).
bool isDigest(std::string_view text);
// 64 lower-case hexadecimal digits: a digest as Sha256 writes it, and as objects are named.
bool isLowerCaseDigest(std::string_view text);
// Not empty, not absolute, no "." or ".." component, no NUL.
bool isSafeRelativePath(std::string_view text);
// A single safe name that does not collide with the game home's own entries.
bool isSafeBundleName(std::string_view text);
} // namespace ManifestNames
