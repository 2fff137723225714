#include "tools/publish/ObjectFault.h"

namespace {

std::string bytes(std::int64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

} // namespace

std::string ObjectFault::text() const {
    switch (kind) {
    case Kind::missing:
        return "missing";
    case Kind::unreadable:
        return detail;
    case Kind::packedSize:
        return "has " + bytes(found) + ", the manifest says " + bytes(expected) +
               (found < expected ? " (cut short)" : "");
    case Kind::afterDeflate:
        return "goes on after the end of its DEFLATE stream";
    case Kind::notDeflate:
        return "isn't raw DEFLATE, as its name and the manifest say (" + detail + ")";
    case Kind::deflateCut:
        return "its DEFLATE stream ends early";
    case Kind::contentSize:
        return "holds " + bytes(found) + " of content, the manifest says " + bytes(expected);
    case Kind::digest:
        return "its content hashes to " + detail + ", not to its name";
    case Kind::notFetched:
        return "couldn't be fetched: " + detail;
    case Kind::httpStatus:
        return "the server answered HTTP " + std::to_string(found);
    case Kind::packMember:
        return "its bytes at the place of its member " + std::to_string(found) + " aren't that object (" +
               detail + ")";
    case Kind::packMembers:
        return "its members take " + bytes(found) + ", the manifest gives the pack " + bytes(expected);
    }
    return {};
}
