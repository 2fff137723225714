#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/publish/Progress.h"

// Checks a server tree as launchers will meet it: the live manifest's signature, and every object
// of the live build (or of every build in the history) present, of its packed size, inflating
// and hashing to its name; the same of each channel's build (on disk: a served tree lists no
// channels) and of the build a staged rollout offers, whose manifest must have the digest the live
// manifest announces.
namespace Verifier {

struct Options {
    std::string where;                    // SERVERDIR or an http(s) URL of the server root
    std::optional<std::string> publicKey; // Base64; else the key the tree records for the live build
    bool all = false;                     // every build in the history, not only the live one
    unsigned threads = 0;                 // for a directory; 0: one per core
    // Base64; when given, the list of release keys is checked against it too.
    std::optional<std::string> rootKeyPublic;
};

struct Outcome {
    std::vector<std::string> problems;    // one line each, "NAME: what is wrong"
    std::vector<std::string> notes;       // what the studio should know that isn't a fault
    std::int64_t build = -1;              // the live build, when its manifest reads
    std::string app;                      // its bundle's name
    std::int64_t damaged = 0;             // objects of the live build found missing or damaged
    std::optional<std::int64_t> original; // with damaged ones: the earlier build whose content it is
    std::string signer;                   // the key the live manifest verified against
    std::vector<std::int64_t> builds;     // the builds whose objects were checked
    std::int64_t objects = 0;
    std::int64_t bytes = 0;
};

// Throws for a tree it can't reach at all; everything found wrong in it is in the outcome.
Outcome verify(const Options& options, Progress* progress = nullptr);

} // namespace Verifier
