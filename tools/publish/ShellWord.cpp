/*
 * Puts a word into single quotes for a POSIX shell unless all its characters are plain; an empty
 * word becomes '' so that it still counts as an argument.
 */
#include "tools/publish/ShellWord.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace ShellWord {

std::string quoted(const std::string& word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("/._-+=:,@%").find(c) != std::string_view::npos;
    });
    if (plain)
        return word;
    std::string text = "'";
    // A single quote can't stand inside single quotes, so each closes them, adds an escaped quote
    // and reopens them: it's becomes 'it'\''s'.
    for (const char c : word)
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

} // namespace ShellWord
