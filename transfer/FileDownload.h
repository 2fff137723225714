#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <qcoro/qcorotask.h>

#include "transfer/HttpSession.h"

// Fetches one object (a whole file or a chunk) and stores it at `to` only when its content has
// the expected SHA-256. The body streams through the inflater (when compressed) and the hasher
// into "<to>.part", which is moved into place after verification; on any failure neither new
// content at `to` nor the ".part" file remains.
class FileDownload : public StreamDelegate {
public:
    // Bounds from the signed manifest; -1 leaves a bound open.
    struct Limits {
        std::int64_t packed = -1; // bytes on the wire
        std::int64_t size = -1;   // bytes of content
    };

    // Awaited on the interface thread. `progress` is called on the transfer thread with the byte
    // count of every block as received. When `task` is given, it receives the id of the running
    // request so that the caller can cancel it through the session.
    static QCoro::Task<> fetch(const std::string& url, const std::filesystem::path& to, const std::string& sha256,
                               bool deflate, HttpSession& session, std::function<void(std::int64_t)> progress,
                               Limits limits = {}, HttpSession::TaskId* task = nullptr);
};
