#pragma once

#include <string>

#include "tools/publish/TreeSource.h"

// A server tree as a web server or CDN serves it. Objects are fetched on up to eight connections
// at once and checked as they stream in; nothing is stored.
class HttpTree : public TreeSource {
public:
    static constexpr int connections = 8;

    explicit HttpTree(std::string baseURL); // with or without a trailing "/"

    std::optional<std::string> read(const std::string& name) override;
    std::vector<std::int64_t> history() override;
    void check(const Objects& objects, const Problem& problem, std::atomic<std::int64_t>& done) override;

private:
    std::string base_;
};
