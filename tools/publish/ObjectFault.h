#pragma once

#include <cstdint>
#include <string>
#include <utility>

// What is wrong with an object as a server tree holds it, found by verify, by a release that
// would reuse it, by repair or by rollback. Decisions read the kind; text() words it, once.
struct ObjectFault {
    enum class Kind {
        missing,      // no such object
        unreadable,   // there, but it can't be read (detail: the system's description)
        packedSize,   // not of the packed size the manifest gives it (found, expected)
        afterDeflate, // goes on after the end of its DEFLATE stream
        notDeflate,   // stored as DEFLATE but isn't (detail: the inflater's description)
        deflateCut,   // its DEFLATE stream ends early
        contentSize,  // its content isn't of the size the manifest gives it (found, expected)
        digest,       // its content hashes to another digest (detail: that digest)
        notFetched,   // the transfer failed (detail: the library's description)
        httpStatus,   // the server answered with another status than 200 (found: it)
        packMember,   // a pack whose bytes at a member's place aren't that member's object (found: its
                      // place, from 1; detail: the member's name and what is wrong with those bytes)
        packMembers,  // a pack whose members don't add up to its size (found: their sum, expected: it)
    };
    ObjectFault(Kind kind = Kind::missing, std::int64_t found = 0, std::int64_t expected = 0,
                std::string detail = {})
        : kind(kind), found(found), expected(expected), detail(std::move(detail)) {}

    Kind kind;
    std::int64_t found;
    std::int64_t expected;
    std::string detail;

    // As a problem line words it after the object's name: "missing", "has 3 bytes, the manifest
    // says 5 bytes (cut short)", …
    std::string text() const;
};
