#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The SHA-256 of a file's content as 64 lower-case hexadecimal digits, read in blocks of the
// buffer's size (large reads: the page cache hands them over fastest). Never follows a link;
// throws FileIO::Error when the file can't be read.
std::string hashFile(const std::filesystem::path& file, std::vector<char>& buffer);

// Whether `file` holds exactly the content of that digest. A file that can't be read doesn't.
bool holdsContent(const std::filesystem::path& file, const std::string& sha256, std::vector<char>& buffer);
