#pragma once

#include <exception>
#include <string>

// A failure of the launcher's own, carrying the complete sentence the user sees, and what kind of
// failure it is for the code that decides what to do next (never the sentence's wording).
class LauncherError : public std::exception {
public:
    enum class Kind {
        failure,   // anything else
        notSigned, // the manifest's signature doesn't verify against the release key
    };

    explicit LauncherError(std::string message, Kind kind = Kind::failure)
        : message(std::move(message)), kind(kind) {}
    const char* what() const noexcept override { return message.c_str(); }

    std::string message;
    Kind kind;
};

// The user-facing description of any error that reaches the updater: the message of a
// LauncherError, or the platform's (or library's) own description otherwise.
std::string describe(const std::exception_ptr& error);
