#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

#include "manifest/Manifest.h"
#include "platform/FileIO.h"
#include "transfer/Completion.h"
#include "transfer/ContentWriter.h"
#include "transfer/HttpSession.h"

// Fetches a pack (many small objects in one body, each as the server stores it, one after another)
// and stores each member in `staging` under its digest once its content verified, as FileDownload
// stores one object: the bytes of each member stream through the inflater (when compressed) and
// the hasher into "<digest>.part", which is named only after verification. Members staging holds
// already are passed over. A member that fails ends the pack; the members stored before it stay.
class PackDownload : public StreamDelegate {
public:
    // Awaited on the interface thread; as FileDownload::fetch.
    static QCoro::Task<> fetch(const std::string& url, const std::filesystem::path& staging,
                               const Manifest::Pack& pack, HttpSession& session,
                               std::function<void(std::int64_t)> progress,
                               HttpSession::TaskId* task = nullptr);

    ~PackDownload() override;
    PackDownload(const PackDownload&) = delete;
    PackDownload& operator=(const PackDownload&) = delete;

private:
    PackDownload(std::filesystem::path staging, std::vector<Manifest::Piece> members,
                 std::function<void(std::int64_t)> progress, std::string name);

    bool responseReceived(bool isHttp, long status) override;
    bool dataReceived(const char* data, std::size_t size) override;
    void completed(std::exception_ptr error) override;

    // Opens the member at `next_` unless it is staged already; then ends it when it holds no bytes.
    std::exception_ptr begin();
    // The member at `next_` has all its bytes: verified, named, and the next one begun.
    std::exception_ptr end();
    void dropPartial();

    std::filesystem::path staging_;
    std::vector<Manifest::Piece> members_;
    std::function<void(std::int64_t)> progress_;
    std::string name_;
    std::size_t next_ = 0;      // the member whose bytes come now
    std::int64_t left_ = 0;     // its bytes still to come
    bool writing_ = false;      // it is written (else passed over)
    FileIO::Descriptor output_; // its ".part" file while it is written
    std::optional<ContentWriter> content_;
    std::exception_ptr failure_;
    std::optional<Completion<std::monostate>> continuation_;
};
