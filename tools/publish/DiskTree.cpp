#include "tools/publish/DiskTree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/FileIO.h"
#include "platform/MappedFile.h"
#include "platform/Parallel.h"
#include "tools/publish/ObjectCheck.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/ServerTree.h"

namespace fs = std::filesystem;

DiskTree::DiskTree(fs::path server, unsigned threads) : server_(std::move(server)), threads_(threads) {
    std::error_code error;
    if (!fs::is_directory(server_, error))
        throw PublishError(server_.string() +
                           " isn't a directory; give a server directory or an http(s) URL.");
}

std::optional<std::string> DiskTree::read(const std::string& name) {
    return ServerTree::readIfThere(server_ / name);
}

std::vector<std::int64_t> DiskTree::history() {
    return ServerTree::historyOnDisk(server_);
}

std::vector<std::string> DiskTree::channels() {
    return ServerTree::channelsOnDisk(server_);
}

void DiskTree::check(const Objects& objects, const Problem& problem, std::atomic<std::int64_t>& done) {
    // Largest first, so that the last object doesn't leave one thread working alone.
    std::vector<const Objects::value_type*> order;
    for (const auto& entry : objects)
        order.push_back(&entry);
    std::stable_sort(order.begin(), order.end(),
                     [](const auto* a, const auto* b) { return a->second.packed > b->second.packed; });
    forEachInParallel(order.size(), threads_, [&](std::size_t i, unsigned) {
        const auto& [name, object] = *order[i];
        if (const auto fault = ObjectCheck::file(server_ / name, object, &done))
            problem(name, *fault);
    });
}
