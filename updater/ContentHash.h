#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The SHA-256 of a file's content as 64 lower-case hexadecimal digits, read in blocks of the
// buffer's size (large reads: the page cache hands them over fastest). Never follows a link;
// throws FileIO::Error when the file can't be read. `read`, when given, hears of every block.
std::string hashFile(const std::filesystem::path& file, std::vector<char>& buffer,
                     const std::function<void(std::size_t bytes)>& read = {});

// Whether `file` holds exactly the content of that digest. A file that can't be read doesn't.
bool holdsContent(const std::filesystem::path& file, const std::string& sha256, std::vector<char>& buffer);
