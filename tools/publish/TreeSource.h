#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "manifest/Manifest.h"
#include "manifest/ManifestObjects.h"
#include "tools/publish/ObjectFault.h"
#include "tools/publish/Progress.h"

// A server tree to check, on disk or over HTTP(S). Names are relative to the server root, as
// manifest/ServerLayout.h gives them.
class TreeSource {
public:
    using Objects = std::vector<std::pair<std::string, ManifestObjects::Object>>;
    // Called once per faulty object, from any thread, with the object's name and the fault.
    using Problem = std::function<void(const std::string& name, const ObjectFault& fault)>;

    virtual ~TreeSource() = default;

    // A whole small file, or nothing when the tree doesn't have it. Other failures throw.
    virtual std::optional<std::string> read(const std::string& name) = 0;
    // The builds in the history, ascending; empty when the tree keeps none.
    virtual std::vector<std::int64_t> history() = 0;
    // The channels the tree publishes to, by name; a served tree, which lists no folder, tells none.
    virtual std::vector<std::string> channels() { return {}; }
    // Checks every object; adds the bytes it reads to `done`.
    virtual void check(const Objects& objects, const Problem& problem, std::atomic<std::int64_t>& done) = 0;
    // Checks every object: the faulty ones with their faults, in the order of their names. Adds
    // their packed bytes to `progress.total` and the bytes it reads to `progress.done`.
    std::vector<std::pair<std::string, ObjectFault>> faultsOf(const Objects& objects, Progress& progress);

    // The public key the history records for `build`: the first line of its ".key" file; nothing
    // when there is no such file or that line is empty.
    std::optional<std::string> recordedKey(std::int64_t build);
    // The earliest build in the history with the content of `live` (ServerTree::sameContent),
    // when that is an earlier build: the one a rollback brought back. Nothing otherwise.
    std::optional<std::int64_t> contentOrigin(const Manifest& live);

    // Whether `where` is a URL, starting with http:// or https://, rather than a directory.
    static bool isURL(const std::string& where);
    // A directory, or a URL (isURL).
    static std::unique_ptr<TreeSource> open(const std::string& where, unsigned threads);
};
