/*
 * Maps a whole file for reading and hashes it without keeping all of it resident. The constructor
 * opens, measures and maps the file; hashing walks the mapping in windows and gives back each
 * one's pages once digested.
 */
#include "platform/MappedFile.h"

#include <algorithm>
#include <cerrno>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "manifest/Sha256.h"
#include "platform/FileIO.h"

MappedFile::MappedFile(const std::filesystem::path& file) {
    const FileIO::Descriptor in = FileIO::Descriptor::openForReading(file, /*followLink=*/true);
    struct stat info {};
    if (::fstat(in.fd(), &info) != 0)
        FileIO::fail("read", file, errno);
    size_ = std::size_t(info.st_size);
    // mmap rejects a zero length, so an empty file keeps a null data_, which the destructor and
    // release() check for.
    if (size_ > 0) {
        void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, in.fd(), 0);
        if (mapped == MAP_FAILED)
            FileIO::fail("read", file, errno);
        ::madvise(mapped, size_, MADV_SEQUENTIAL);
        data_ = static_cast<const std::uint8_t*>(mapped);
    }
}

MappedFile::~MappedFile() {
    if (data_)
        ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

void MappedFile::release(std::size_t offset, std::size_t length) const {
    if (!data_ || length == 0 || offset >= size_)
        return;
    // madvise needs a page-aligned start: with 4096-byte pages, offset 5000 and length 100 give
    // first 4096 and end 5100, and the kernel rounds the length up to the page's end.
    static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    // Outward to whole pages: a page shared with bytes still in use is read again when they are.
    const std::size_t first = offset / page * page;
    const std::size_t end = std::min(size_, offset + length);
    ::madvise(const_cast<std::uint8_t*>(data_) + first, end - first, MADV_DONTNEED);
}

std::string MappedFile::sha256() const {
    constexpr std::size_t window = 8 * 1024 * 1024;
    Sha256 digest;
    for (std::size_t offset = 0; offset < size_; offset += window) {
        // The last window may be shorter: 20 MiB is hashed as 8, 8 and 4 MiB.
        const std::size_t length = std::min(window, size_ - offset);
        digest.update(data_ + offset, length);
        release(offset, length);
    }
    return digest.finishHex();
}
