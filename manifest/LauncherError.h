#pragma once

#include <exception>
#include <string>

// A failure of the launcher's own, carrying the complete sentence the user sees.
class LauncherError : public std::exception {
public:
    explicit LauncherError(std::string message) : message(std::move(message)) {}
    const char* what() const noexcept override { return message.c_str(); }

    std::string message;
};

// The user-facing description of any error that reaches the updater: the message of a
// LauncherError, or the platform's (or library's) own description otherwise.
std::string describe(const std::exception_ptr& error);
