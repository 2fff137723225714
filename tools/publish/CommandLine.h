#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/publish/PublishError.h"
#include "tools/publish/Publisher.h"

// What the command line asks zirn-publish to do.
struct Command {
    enum class Kind { help, keygen, release };
    Kind kind = Kind::help;
    std::filesystem::path keyFile; // keygen
    Publisher::Options release;    // release
};

// A command line that can't be understood; the usage text follows its message.
class UsageError : public PublishError {
public:
    using PublishError::PublishError;
};

// Arguments without the program name. Throws UsageError.
Command parseCommandLine(const std::vector<std::string>& arguments);
std::string usageText();
// "4096", "256K", "1M", "2MiB" and the like, in bytes; throws UsageError.
std::size_t parseByteSize(const std::string& option, const std::string& text);
