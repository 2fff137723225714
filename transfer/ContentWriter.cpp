#include "transfer/ContentWriter.h"

#include <stdexcept>
#include <system_error>

#include "manifest/LauncherError.h"
#include "platform/FileIO.h"

namespace {

const char* const damagedMessage = "A downloaded file came out damaged. Try again.";

} // namespace

std::exception_ptr ContentWriter::damaged() {
    return std::make_exception_ptr(LauncherError(damagedMessage));
}

ContentWriter::ContentWriter(int file, bool deflate, FileDownloadLimits limits)
    : file_(file), limits_(limits) {
    if (deflate)
        inflater_.emplace();
}

bool ContentWriter::write(const char* data, std::size_t size) {
    if (failure_)
        return false;
    received_ += std::int64_t(size);
    if (limits_.packed >= 0 && received_ > limits_.packed) {
        failure_ = damaged();
        return false;
    }
    if (inflater_)
        inflate(data, size);
    else
        store(reinterpret_cast<const unsigned char*>(data), size);
    return !failure_;
}

void ContentWriter::inflate(const char* data, std::size_t size) {
    if (streamEnded_) {
        // Bytes after the end of the compressed stream: not what was published.
        if (size > 0)
            failure_ = damaged();
        return;
    }
    inflater_->give(data, size);
    for (;;) {
        std::span<const unsigned char> block;
        switch (inflater_->next(block)) {
        case Inflater::Status::output:
            store(block.data(), block.size());
            if (failure_)
                return;
            continue;
        case Inflater::Status::needInput:
            return;
        case Inflater::Status::ended:
            streamEnded_ = true;
            return;
        case Inflater::Status::trailing:
            streamEnded_ = true;
            failure_ = damaged();
            return;
        case Inflater::Status::invalid:
            failure_ = std::make_exception_ptr(std::runtime_error(inflater_->error()));
            return;
        }
    }
}

void ContentWriter::store(const unsigned char* data, std::size_t size) {
    stored_ += std::int64_t(size);
    if (limits_.size >= 0 && stored_ > limits_.size) {
        failure_ = damaged();
        return;
    }
    hasher_.update(data, size);
    if (const int error = FileIO::writeAll(file_, data, size))
        failure_ = std::make_exception_ptr(std::system_error(error, std::generic_category()));
}

std::exception_ptr ContentWriter::finish() {
    if (failure_)
        return failure_;
    // A compressed object that stops before the end of its stream is cut short.
    if (inflater_ && !streamEnded_)
        return damaged();
    return nullptr;
}
