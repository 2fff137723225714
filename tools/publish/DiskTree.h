#pragma once

#include <filesystem>

#include "tools/publish/TreeSource.h"

// A server tree in a local directory; objects are checked on several threads.
class DiskTree : public TreeSource {
public:
    DiskTree(std::filesystem::path server, unsigned threads);

    std::optional<std::string> read(const std::string& name) override;
    std::vector<std::int64_t> history() override;
    std::vector<std::string> channels() override;
    void check(const Objects& objects, const Problem& problem, std::atomic<std::int64_t>& done) override;

private:
    std::filesystem::path server_;
    unsigned threads_;
};
