#include "tools/publish/TreeSource.h"

#include "tools/publish/DiskTree.h"
#include "tools/publish/HttpTree.h"

std::unique_ptr<TreeSource> TreeSource::open(const std::string& where, unsigned threads) {
    if (where.starts_with("http://") || where.starts_with("https://"))
        return std::make_unique<HttpTree>(where);
    return std::make_unique<DiskTree>(where, threads);
}
