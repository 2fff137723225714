#include "tools/publish/MappedFile.h"

#include <cerrno>

#include <sys/mman.h>
#include <sys/stat.h>

#include "platform/FileIO.h"

MappedFile::MappedFile(const std::filesystem::path& file) {
    const FileIO::Descriptor in = FileIO::Descriptor::openForReading(file, /*followLink=*/true);
    struct stat info {};
    if (::fstat(in.fd(), &info) != 0)
        FileIO::fail("read", file, errno);
    size_ = std::size_t(info.st_size);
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
