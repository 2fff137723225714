#pragma once

#include <stdexcept>

// A refusal of the publisher's own, carrying the complete sentence the studio sees. Failures of
// the file system and of the libraries underneath pass through with their own descriptions.
class PublishError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
