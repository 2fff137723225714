#pragma once

#include <string>
#include <sys/types.h>

// A virtual X server of its own for one test, on the first free display number.
class Xvfb {
public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    const std::string& display() const { return display_; } // ":N"

private:
    pid_t pid_ = -1;
    std::string display_;
};
