#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "manifest/ManifestObjects.h"
#include "manifest/Sha256.h"
#include "tools/publish/ObjectFault.h"

class Inflater;

// Checks one object as the server holds it, fed block by block: that it has its packed size,
// inflates when it is stored as DEFLATE, and that its content has its size and hashes to its name;
// for a pack besides, that its bytes are its members' objects one after another, each intact.
class ObjectCheck {
public:
    explicit ObjectCheck(const ManifestObjects::Object& object);
    ~ObjectCheck();
    ObjectCheck(ObjectCheck&&) noexcept;

    void add(const char* data, std::size_t size);
    // What is wrong with the object, or nothing when it is intact.
    std::optional<ObjectFault> finish();

    // Checks the object in `file` whole: missing when there is no such file, unreadable when it
    // can't be read, what is wrong with it, or nothing when it is intact. Adds the bytes it reads
    // to `done`.
    static std::optional<ObjectFault> file(const std::filesystem::path& file,
                                           const ManifestObjects::Object& object,
                                           std::atomic<std::int64_t>* done = nullptr);

private:
    struct Members;

    void content(const unsigned char* data, std::size_t size);
    // A pack's bytes, handed to the check of the member they belong to.
    void members(const char* data, std::size_t size);

    ManifestObjects::Object object_;
    std::unique_ptr<Inflater> inflater_;
    Sha256 sha256_;
    std::int64_t packed_ = 0;
    std::int64_t size_ = 0;
    bool ended_ = false;
    std::optional<ObjectFault> fault_; // found while inflating
    std::unique_ptr<Members> members_; // a pack's
};
