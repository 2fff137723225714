#include "transfer/FileDownload.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <QString>
#include <QUrl>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "manifest/LauncherError.h"

namespace fs = std::filesystem;

namespace {

// The inflater's output buffer: content reaches the hasher and the file in blocks of at most this.
constexpr std::size_t inflatedBlock = 65536;

const char* const damagedMessage = "A downloaded file came out damaged. Try again.";

std::exception_ptr damaged() {
    return std::make_exception_ptr(LauncherError(damagedMessage));
}

std::exception_ptr systemError(int code) {
    return std::make_exception_ptr(std::system_error(code, std::generic_category()));
}

// The server's name of the object: the last component of the URL's path.
std::string lastPathComponent(const std::string& url) {
    QString path = QUrl(QString::fromStdString(url)).path(QUrl::FullyDecoded);
    while (path.endsWith(u'/'))
        path.chop(1);
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    return name.isEmpty() ? "a file" : name.toStdString();
}

} // namespace

QCoro::Task<> FileDownload::fetch(const std::string& url, const fs::path& to, const std::string& sha256,
                                  bool deflate, HttpSession& session,
                                  std::function<void(std::int64_t)> progress, Limits limits,
                                  HttpSession::TaskId* task) {
    std::shared_ptr<FileDownload> download(
        new FileDownload(to, sha256, deflate, std::move(progress), lastPathComponent(url), limits));
    Completion<std::monostate> done(&session);
    download->continuation_.emplace(done);
    const HttpSession::TaskId id = session.stream(url, download);
    if (task)
        *task = id;
    co_await done;
}

FileDownload::FileDownload(fs::path destination, std::string expected, bool deflate,
                           std::function<void(std::int64_t)> progress, std::string name, Limits limits)
    : destination_(std::move(destination)), partial_(destination_.string() + ".part"),
      expected_(std::move(expected)), progress_(std::move(progress)), name_(std::move(name)),
      limits_(limits) {
    // Truncating discards whatever an interrupted earlier attempt left.
    output_ = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output_ < 0)
        throw std::system_error(errno, std::generic_category());
    if (!deflate)
        return;
    filter_ = std::make_unique<z_stream>();
    // Negative window bits: raw DEFLATE, no zlib or gzip header.
    const int result = inflateInit2(filter_.get(), -15);
    if (result != Z_OK) {
        filter_.reset();
        ::close(std::exchange(output_, -1));
        std::error_code ignored;
        fs::remove(partial_, ignored);
        throw std::runtime_error(zError(result));
    }
    inflated_ = std::make_unique_for_overwrite<unsigned char[]>(inflatedBlock);
}

FileDownload::~FileDownload() {
    if (output_ >= 0)
        ::close(output_);
    if (filter_)
        inflateEnd(filter_.get());
}

bool FileDownload::responseReceived(bool isHttp, long status) {
    if (isHttp && status == 200)
        return true;
    failure_ = std::make_exception_ptr(LauncherError(
        "The update server answered " + std::to_string(isHttp ? status : 0) + " for " + name_ + "."));
    return false;
}

bool FileDownload::dataReceived(const char* data, std::size_t size) {
    if (failure_)
        return false;
    received_ += std::int64_t(size);
    if (limits_.packed >= 0 && received_ > limits_.packed) {
        failure_ = damaged();
        return false;
    }
    if (filter_)
        inflateBlock(data, size);
    else
        store(reinterpret_cast<const unsigned char*>(data), size);
    if (failure_)
        return false;
    if (progress_)
        progress_(std::int64_t(size));
    return true;
}

void FileDownload::inflateBlock(const char* data, std::size_t size) {
    if (streamEnded_) {
        // Bytes after the end of the compressed stream: not what was published.
        if (size > 0)
            failure_ = damaged();
        return;
    }
    z_stream& z = *filter_;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = uInt(size);
    do {
        z.next_out = inflated_.get();
        z.avail_out = uInt(inflatedBlock);
        const int result = inflate(&z, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            failure_ = std::make_exception_ptr(std::runtime_error(z.msg ? z.msg : zError(result)));
            return;
        }
        store(inflated_.get(), inflatedBlock - z.avail_out);
        if (failure_)
            return;
        if (result == Z_STREAM_END) {
            streamEnded_ = true;
            if (z.avail_in > 0)
                failure_ = damaged();
            return;
        }
    } while (z.avail_out == 0);
}

void FileDownload::store(const unsigned char* data, std::size_t size) {
    stored_ += std::int64_t(size);
    if (limits_.size >= 0 && stored_ > limits_.size) {
        failure_ = damaged();
        return;
    }
    hasher_.update(data, size);
    while (size > 0) {
        const ssize_t written = ::write(output_, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            failure_ = systemError(written < 0 ? errno : EIO);
            return;
        }
        data += written;
        size -= std::size_t(written);
    }
}

void FileDownload::completed(std::exception_ptr error) {
    std::exception_ptr failure = failure_ ? failure_ : error;
    if (!failure)
        failure = finish();
    if (output_ >= 0)
        ::close(std::exchange(output_, -1));
    if (failure) {
        std::error_code ignored;
        fs::remove(partial_, ignored);
    }
    if (!continuation_)
        return;
    if (failure)
        continuation_->fail(failure);
    else
        continuation_->complete({});
    continuation_.reset();
}

std::exception_ptr FileDownload::finish() {
    // A compressed object that stops before the end of its stream is cut short.
    if (filter_ && !streamEnded_)
        return damaged();
    if (::close(std::exchange(output_, -1)) != 0)
        return systemError(errno);
    if (hasher_.finishHex() != expected_)
        return damaged();
    std::error_code ignored;
    fs::remove(destination_, ignored);
    if (::rename(partial_.c_str(), destination_.c_str()) != 0)
        return systemError(errno);
    return nullptr;
}
