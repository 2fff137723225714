#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <qcoro/qcorotask.h>

#include "platform/FileIO.h"
#include "transfer/Completion.h"
#include "transfer/ContentWriter.h"
#include "transfer/HttpSession.h"

// Fetches one object (a whole file or a chunk) and stores it at `to` only when its content has
// the expected SHA-256. The body streams through the inflater (when compressed) and the hasher
// into "<to>.part" (HomeLayout::partial), which is moved into place after verification; on any
// failure neither new content at `to` nor the ".part" file remains.
class FileDownload : public StreamDelegate {
public:
    using Limits = FileDownloadLimits;

    // Awaited on the interface thread. `progress` is called on one of the session's delegate workers
    // with the byte count of every block as received. When `task` is given, it receives the id of the running
    // request so that the caller can cancel it through the session.
    static QCoro::Task<> fetch(const std::string& url, const std::filesystem::path& to,
                               const std::string& sha256, bool deflate, HttpSession& session,
                               std::function<void(std::int64_t)> progress, Limits limits = {},
                               HttpSession::TaskId* task = nullptr);

    ~FileDownload() override;
    FileDownload(const FileDownload&) = delete;

    // The failure of an answer other than 200 for the object `name` (status 0: not HTTP at all).
    static std::exception_ptr refusedAnswer(bool isHttp, long status, const std::string& name);
    // The failure of a file operation that left the system's error number.
    static std::exception_ptr systemError(int code);
    FileDownload& operator=(const FileDownload&) = delete;

private:
    // Creates (or empties) the ".part" file and, for a compressed object, the inflater. Throws
    // the system's error when the file cannot be opened.
    FileDownload(std::filesystem::path destination, std::string expected, bool deflate,
                 std::function<void(std::int64_t)> progress, std::string name, Limits limits);

    // The session's threads, one call at a time (HttpSession).
    bool responseReceived(bool isHttp, long status) override;
    bool dataReceived(const char* data, std::size_t size) override;
    void completed(std::exception_ptr error) override;

    std::exception_ptr finish();

    std::filesystem::path destination_;
    std::filesystem::path partial_;
    std::string expected_;
    std::function<void(std::int64_t)> progress_;
    std::string name_;          // the object's server file name, for messages
    FileIO::Descriptor output_; // the ".part" file while it is open
    std::optional<ContentWriter> content_;
    std::exception_ptr failure_;
    std::optional<Completion<std::monostate>> continuation_;
};
