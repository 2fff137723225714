#pragma once

#include <string>

// Words of the commands zirn-publish prints for the studio to run, so that each runs as printed.
namespace ShellWord {

// `word` as a POSIX shell reads it back: as it is when it holds only characters no shell treats
// specially, else in single quotes.
std::string quoted(const std::string& word);

} // namespace ShellWord
