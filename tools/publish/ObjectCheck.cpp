#include "tools/publish/ObjectCheck.h"

#include <algorithm>

#include "manifest/ServerLayout.h"
#include "platform/FileIO.h"
#include "platform/MappedFile.h"
#include "transfer/Inflater.h"

// Where a pack's bytes are among its members: the member they belong to now, checked as a
// whole object, and what was found wrong so far.
struct ObjectCheck::Members {
    std::size_t next = 0;                 // the member after the one checked now
    std::unique_ptr<ObjectCheck> current; // the member checked now
    std::int64_t left = 0;                // its bytes still to come
    std::int64_t beyond = 0;              // bytes after the last member
    std::optional<ObjectFault> fault;
};

ObjectCheck::ObjectCheck(const ManifestObjects::Object& object) : object_(object) {
    if (object.deflate)
        inflater_ = std::make_unique<Inflater>();
    if (object.pack)
        members_ = std::make_unique<Members>();
}

ObjectCheck::~ObjectCheck() = default;
ObjectCheck::ObjectCheck(ObjectCheck&&) noexcept = default;

void ObjectCheck::content(const unsigned char* data, std::size_t size) {
    size_ += std::int64_t(size);
    sha256_.update(data, size);
}

void ObjectCheck::members(const char* data, std::size_t size) {
    Members& m = *members_;
    const std::vector<Manifest::Piece>& list = object_.pack->members;
    for (;;) {
        if (!m.current) {
            if (m.fault || m.next == list.size()) {
                m.beyond += std::int64_t(size);
                return;
            }
            const Manifest::Piece& member = list[m.next++];
            m.current = std::make_unique<ObjectCheck>(ManifestObjects::Object{
                member.sha256, member.deflate, member.size, member.packed, {}, 0, {}, {}});
            m.left = std::max<std::int64_t>(member.packed, 0);
        }
        if (m.left == 0) {
            if (std::optional<ObjectFault> fault = m.current->finish()) {
                const Manifest::Piece& member = list[m.next - 1];
                m.fault =
                    ObjectFault{ObjectFault::Kind::packMember, std::int64_t(m.next), 0,
                                ServerLayout::object(member.sha256, member.deflate) + ": " + fault->text()};
            }
            m.current.reset();
            continue;
        }
        if (size == 0)
            return;
        const std::size_t now = std::size_t(std::min<std::int64_t>(m.left, std::int64_t(size)));
        m.current->add(data, now);
        data += now;
        size -= now;
        m.left -= std::int64_t(now);
    }
}

void ObjectCheck::add(const char* data, std::size_t size) {
    packed_ += std::int64_t(size);
    if (members_)
        members(data, size);
    if (fault_)
        return;
    if (!inflater_) {
        content(reinterpret_cast<const unsigned char*>(data), size);
        return;
    }
    constexpr std::size_t step = 1 << 30; // the inflater counts input in 32 bits
    while (size > 0 && !fault_) {
        const std::size_t now = std::min(size, step);
        inflater_->give(data, now);
        data += now;
        size -= now;
        for (;;) {
            std::span<const unsigned char> block;
            const Inflater::Status status = inflater_->next(block);
            if (status == Inflater::Status::output) {
                content(block.data(), block.size());
                continue;
            }
            if (status == Inflater::Status::ended) {
                ended_ = true;
            } else if (status == Inflater::Status::trailing) {
                fault_ = ObjectFault{ObjectFault::Kind::afterDeflate};
            } else if (status == Inflater::Status::invalid) {
                fault_ = ObjectFault{ObjectFault::Kind::notDeflate, 0, 0, inflater_->error()};
            }
            break;
        }
    }
}

std::optional<ObjectFault> ObjectCheck::finish() {
    using Kind = ObjectFault::Kind;
    if (packed_ != object_.packed)
        return ObjectFault{Kind::packedSize, packed_, object_.packed};
    if (fault_)
        return fault_;
    if (inflater_ && !ended_)
        return ObjectFault{Kind::deflateCut};
    if (size_ != object_.size)
        return ObjectFault{Kind::contentSize, size_, object_.size};
    const std::string digest = sha256_.finishHex();
    if (digest != object_.sha256)
        return ObjectFault{Kind::digest, 0, 0, digest};
    if (members_) {
        members(nullptr, 0);
        if (members_->fault)
            return members_->fault;
        if (members_->current || members_->next != object_.pack->members.size() || members_->beyond != 0) {
            std::int64_t sum = 0;
            for (const Manifest::Piece& member : object_.pack->members)
                sum += member.packed;
            return ObjectFault{Kind::packMembers, sum, object_.packed};
        }
    }
    return std::nullopt;
}

std::optional<ObjectFault> ObjectCheck::file(const std::filesystem::path& file,
                                             const ManifestObjects::Object& object,
                                             std::atomic<std::int64_t>* done) {
    std::optional<MappedFile> mapped;
    try {
        mapped.emplace(file);
    } catch (const FileIO::Error& e) {
        if (e.code() == std::errc::no_such_file_or_directory)
            return ObjectFault{ObjectFault::Kind::missing};
        return ObjectFault{ObjectFault::Kind::unreadable, 0, 0, e.code().message()};
    }
    ObjectCheck check(object);
    const auto bytes = mapped->bytes();
    // In slices, so that progress moves within a large object.
    constexpr std::size_t slice = 4 << 20;
    for (std::size_t at = 0; at < bytes.size(); at += slice) {
        const std::size_t size = std::min(slice, bytes.size() - at);
        check.add(reinterpret_cast<const char*>(bytes.data() + at), size);
        mapped->release(at, size);
        if (done)
            *done += std::int64_t(size);
    }
    return check.finish();
}
