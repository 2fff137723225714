#pragma once

#include <stdexcept>

// A refusal of the publisher's own, carrying the complete sentence the studio sees. Failures of
// the file system and of the libraries underneath pass through with their own descriptions.
class PublishError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Input the tool refuses before it writes anything (exit status 2): a build number, key or bundle
// that would harm the players' launchers if it were published.
class Refusal : public PublishError {
public:
    using PublishError::PublishError;
};
