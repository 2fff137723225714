#include "transfer/PackDownload.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fcntl.h>

#include "manifest/HomeLayout.h"
#include "transfer/FileDownload.h"

namespace fs = std::filesystem;

QCoro::Task<> PackDownload::fetch(const std::string& url, const fs::path& staging, const Manifest::Pack& pack,
                                  HttpSession& session, std::function<void(std::int64_t)> progress,
                                  HttpSession::TaskId* task) {
    std::shared_ptr<PackDownload> download(
        new PackDownload(staging, pack.members, std::move(progress), pack.sha256));
    Completion<std::monostate> done(&session);
    download->continuation_.emplace(done);
    const HttpSession::TaskId id = session.stream(url, download);
    if (task)
        *task = id;
    co_await done;
}

PackDownload::PackDownload(fs::path staging, std::vector<Manifest::Piece> members,
                           std::function<void(std::int64_t)> progress, std::string name)
    : staging_(std::move(staging)), members_(std::move(members)), progress_(std::move(progress)),
      name_(std::move(name)) {
    failure_ = begin();
}

PackDownload::~PackDownload() {
    dropPartial();
}

bool PackDownload::responseReceived(bool isHttp, long status) {
    if (isHttp && status == 200)
        return true;
    failure_ = FileDownload::refusedAnswer(isHttp, status, name_);
    return false;
}

std::exception_ptr PackDownload::begin() {
    while (next_ < members_.size()) {
        const Manifest::Piece& member = members_[next_];
        if (member.packed < 0 || member.size < 0)
            return ContentWriter::damaged();
        left_ = member.packed;
        const fs::path to = staging_ / member.sha256;
        writing_ = !FileIO::exists(to);
        if (writing_) {
            const fs::path partial = HomeLayout::partial(to);
            output_ =
                FileIO::Descriptor(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (!output_)
                return FileDownload::systemError(errno);
            content_.emplace(output_.fd(), member.deflate, FileDownloadLimits{member.packed, member.size});
        }
        if (left_ > 0)
            return nullptr;
        if (std::exception_ptr failure = end())
            return failure;
    }
    return nullptr;
}

std::exception_ptr PackDownload::end() {
    const Manifest::Piece& member = members_[next_];
    if (writing_) {
        const fs::path to = staging_ / member.sha256;
        std::exception_ptr failure = content_->finish();
        if (!failure) {
            if (const int error = output_.close())
                failure = FileDownload::systemError(error);
            else if (content_->digestHex() != member.sha256)
                failure = ContentWriter::damaged();
            else if (::rename(HomeLayout::partial(to).c_str(), to.c_str()) != 0)
                failure = FileDownload::systemError(errno);
        }
        content_.reset();
        if (failure)
            return failure;
        writing_ = false;
    }
    ++next_;
    return nullptr;
}

bool PackDownload::dataReceived(const char* data, std::size_t size) {
    if (failure_)
        return false;
    if (progress_)
        progress_(std::int64_t(size));
    while (size > 0) {
        if (next_ == members_.size()) {
            // More than the members hold: not what was published.
            failure_ = ContentWriter::damaged();
            return false;
        }
        const std::size_t take = std::size_t(std::min<std::int64_t>(left_, std::int64_t(size)));
        if (writing_ && !content_->write(data, take)) {
            failure_ = content_->failure();
            return false;
        }
        data += take;
        size -= take;
        left_ -= std::int64_t(take);
        if (left_ == 0) {
            failure_ = end();
            if (!failure_)
                failure_ = begin();
            if (failure_)
                return false;
        }
    }
    return true;
}

void PackDownload::completed(std::exception_ptr error) {
    std::exception_ptr failure = failure_ ? failure_ : error;
    // A body that ended before its last member is cut short.
    if (!failure && next_ < members_.size())
        failure = ContentWriter::damaged();
    dropPartial();
    if (!continuation_)
        return;
    if (failure)
        continuation_->fail(failure);
    else
        continuation_->complete({});
    continuation_.reset();
}

void PackDownload::dropPartial() {
    if (!writing_)
        return;
    content_.reset();
    output_.close();
    std::error_code ignored;
    fs::remove(HomeLayout::partial(staging_ / members_[next_].sha256), ignored);
    writing_ = false;
}
