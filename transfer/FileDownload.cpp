#include "transfer/FileDownload.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <QString>
#include <QUrl>
#include <fcntl.h>

#include "manifest/HomeLayout.h"
#include "manifest/LauncherError.h"
#include "platform/FileIO.h"

namespace fs = std::filesystem;

namespace {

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
    : destination_(std::move(destination)), partial_(HomeLayout::partial(destination_)),
      expected_(std::move(expected)), progress_(std::move(progress)), name_(std::move(name)) {
    // Truncating discards whatever an interrupted earlier attempt left.
    output_ = FileIO::Descriptor(::open(partial_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!output_)
        throw std::system_error(errno, std::generic_category());
    content_.emplace(output_.fd(), deflate, limits);
}

FileDownload::~FileDownload() = default;

std::exception_ptr FileDownload::refusedAnswer(bool isHttp, long status, const std::string& name) {
    return std::make_exception_ptr(LauncherError("The update server answered " +
                                                 std::to_string(isHttp ? status : 0) + " for " + name + "."));
}

std::exception_ptr FileDownload::systemError(int code) {
    return std::make_exception_ptr(std::system_error(code, std::generic_category()));
}

bool FileDownload::responseReceived(bool isHttp, long status) {
    if (isHttp && status == 200)
        return true;
    failure_ = refusedAnswer(isHttp, status, name_);
    return false;
}

bool FileDownload::dataReceived(const char* data, std::size_t size) {
    if (failure_)
        return false;
    if (!content_->write(data, size)) {
        failure_ = content_->failure();
        return false;
    }
    if (progress_)
        progress_(std::int64_t(size));
    return true;
}

void FileDownload::completed(std::exception_ptr error) {
    std::exception_ptr failure = failure_ ? failure_ : error;
    if (!failure)
        failure = finish();
    output_.close();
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
    if (std::exception_ptr failure = content_->finish())
        return failure;
    if (const int error = output_.close())
        return systemError(error);
    if (content_->digestHex() != expected_)
        return ContentWriter::damaged();
    std::error_code ignored;
    fs::remove(destination_, ignored);
    if (::rename(partial_.c_str(), destination_.c_str()) != 0)
        return systemError(errno);
    return nullptr;
}
