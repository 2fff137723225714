#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "manifest/KeyList.h"

class GameHome;

// What a launcher built with a root key has trusted so far, kept in the game home: the list of
// release keys it accepted last, as the server signed it (so that it is checked again whenever it
// is read), and the highest build it ever took.
struct TrustRecord {
    struct AcceptedList {
        std::string bytes;     // keys.json as served
        std::string signature; // keys.json.sig as served
        KeyList list;
        bool operator==(const AcceptedList&) const = default;
    };
    std::optional<AcceptedList> keys; // none until a list is accepted
    std::optional<std::int64_t> highestBuild;

    bool operator==(const TrustRecord&) const = default;

    // The record in `home`, its list checked again with `rootKey`. A missing file is an empty
    // record; a damaged one (unreadable, or its list no longer verifying) is too, and `damaged`
    // says why.
    static TrustRecord read(const GameHome& home, std::string_view rootKey,
                            std::optional<std::string>& damaged);
    // Replaces the record in `home`, flushed to the disk before it takes the old one's place.
    void write(const GameHome& home) const;
};
