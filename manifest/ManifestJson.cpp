#include <algorithm>
#include <cstring>
#include <limits>

#include <rapidjson/encodings.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "manifest/Manifest.h"
#include "manifest/ManifestNames.h"

namespace {

[[noreturn]] void fail(const std::string& where, const std::string& problem) {
    throw ManifestFormatError("The update's manifest can't be read: \"" + where + "\" " + problem + ".");
}

// The keys the reader knows, in the order a missing one is reported.
enum class Field : std::uint8_t {
    Build,
    Date,
    MinimumLauncher,
    App,
    Size,
    Download,
    Notes,
    Directories,
    Files,
    Links,
    Path,
    Sha256,
    Deflate,
    Packed,
    Executable,
    Chunks,
    Target,
    Unknown
};
constexpr std::string_view keyNames[] = {
    "build", "date", "minimumLauncher", "app",     "size",   "download",   "notes",  "directories", "files",
    "links", "path", "sha256",          "deflate", "packed", "executable", "chunks", "target"};

enum class Frame : std::uint8_t { Document, Directories, Files, File, Chunks, Piece, Links, Link };

constexpr std::uint32_t bit(Field key) {
    return std::uint32_t(1) << unsigned(key);
}

struct ObjectKeys {
    ObjectKeys(std::vector<Field> required, std::vector<Field> optional)
        : required(std::move(required)), optional(std::move(optional)) {
        for (Field k : this->required)
            needed |= bit(k);
        known = needed;
        for (Field k : this->optional)
            known |= bit(k);
    }
    std::vector<Field> required; // in the order a missing one is reported
    std::vector<Field> optional;
    std::uint32_t needed = 0; // the required ones, as bits
    std::uint32_t known = 0;  // all of them, as bits
};

// The field a key names in some object; Unknown for any other key. Keys differ in length or in
// their first letter, so one comparison decides.
Field fieldNamed(std::string_view name) {
    if (name.empty())
        return Field::Unknown;
    const char first = name.front();
    Field guess;
    switch (name.size()) {
    case 3:
        guess = Field::App;
        break;
    case 4:
        guess = first == 'd' ? Field::Date : first == 's' ? Field::Size : Field::Path;
        break;
    case 5:
        guess = first == 'b'   ? Field::Build
                : first == 'f' ? Field::Files
                : first == 'l' ? Field::Links
                               : Field::Notes;
        break;
    case 6:
        guess = first == 's'   ? Field::Sha256
                : first == 'p' ? Field::Packed
                : first == 'c' ? Field::Chunks
                               : Field::Target;
        break;
    case 7:
        guess = Field::Deflate;
        break;
    case 8:
        guess = Field::Download;
        break;
    case 10:
        guess = Field::Executable;
        break;
    case 11:
        guess = Field::Directories;
        break;
    case 15:
        guess = Field::MinimumLauncher;
        break;
    default:
        return Field::Unknown;
    }
    return name == keyNames[unsigned(guess)] ? guess : Field::Unknown;
}

const ObjectKeys& keysOf(Frame frame) {
    static const ObjectKeys document{{Field::Build, Field::Date, Field::MinimumLauncher, Field::App,
                                      Field::Size, Field::Download, Field::Notes, Field::Directories,
                                      Field::Files, Field::Links},
                                     {}};
    static const ObjectKeys file{
        {Field::Path, Field::Size, Field::Sha256, Field::Deflate, Field::Packed, Field::Executable},
        {Field::Chunks}};
    static const ObjectKeys piece{{Field::Sha256, Field::Size, Field::Deflate, Field::Packed}, {}};
    static const ObjectKeys link{{Field::Path, Field::Target}, {}};
    switch (frame) {
    case Frame::File:
        return file;
    case Frame::Piece:
        return piece;
    case Frame::Link:
        return link;
    default:
        return document;
    }
}

// What the value at the reader's position has to be.
enum class Expect : std::uint8_t {
    Nothing, // an unknown key: any value, ignored
    Root,
    Integer,
    Boolean,
    Text,
    List,
    OptionalList,
    Element
};

// Whether all of `bytes` is UTF-8 as the parser's own check judges it; runs of ASCII, most of a
// manifest, are passed over eight bytes at a time.
bool isUtf8(std::string_view bytes) {
    struct Discard {
        void Put(char) {}
    } discard;
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    while (at != end) {
        std::uint64_t eight;
        if (end - at >= 8 && (std::memcpy(&eight, at, 8), (eight & 0x8080808080808080u) == 0)) {
            at += 8;
        } else if ((static_cast<unsigned char>(*at) & 0x80) == 0) {
            ++at;
        } else {
            rapidjson::MemoryStream sequence(at, std::size_t(end - at)); // reads NUL past its end
            if (!rapidjson::UTF8<>::Validate(sequence, discard))
                return false;
            at += sequence.Tell();
        }
    }
    return true;
}

const std::string_view shortestFile = R"({"path":"a","size":0,"sha256":")"
                                      "0000000000000000000000000000000000000000000000000000000000000000"
                                      R"(","deflate":true,"packed":0,"executable":true})";

// Builds the records straight from the parser's events, so a large manifest never exists as a
// JSON tree: decoding costs one pass and the records' own memory.
class Reader {
public:
    using Size = rapidjson::SizeType;
    // `escapes`: whether the text has any escape sequence, which alone can make a string that
    // isn't UTF-8 out of text that is.
    Reader(Manifest& m, bool escapes) : m_(m), escapes_(escapes) {}

    bool Null() {
        if (skipping_)
            return true;
        const Expect expect = expected();
        if (expect == Expect::Nothing)
            return true;
        if (expect == Expect::OptionalList) {
            file().chunks.reset();
            return true;
        }
        return mismatch(expect);
    }
    bool Bool(bool value) {
        if (skipping_)
            return true;
        const Expect expect = expected();
        if (expect != Expect::Boolean)
            return mismatch(expect);
        Level& top = levels_.back();
        if (top.frame == Frame::Piece)
            piece().deflate = value;
        else if (top.key == Field::Deflate)
            file().deflate = value;
        else
            file().executable = value;
        return true;
    }
    bool Int(int value) { return integer(value); }
    bool Uint(unsigned value) { return integer(value); }
    bool Int64(std::int64_t value) { return integer(value); }
    bool Uint64(std::uint64_t value) {
        if (skipping_)
            return true;
        if (value <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return integer(std::int64_t(value));
        const Expect expect = expected();
        if (expect == Expect::Integer)
            fail(where(), "is out of range");
        return mismatch(expect);
    }
    bool RawNumber(const char*, Size, bool) { return false; } // numbers are parsed, never raw
    bool Double(double) { return skipping_ ? true : mismatch(expected()); }
    bool String(const char* text, Size length, bool) {
        if (escapes_)
            refuseLoneSurrogate(std::string_view(text, length));
        if (skipping_)
            return true;
        const Expect expect = expected();
        if (expect != Expect::Text)
            return mismatch(expect);
        const std::string_view value(text, length);
        Level& top = levels_.back();
        switch (top.frame) {
        case Frame::Document:
            if (top.key == Field::Date)
                m_.date = value;
            else if (top.key == Field::Notes)
                m_.notes = value;
            else {
                if (!ManifestNames::isSafeBundleName(value))
                    fail(where(), "is not a usable bundle name");
                m_.app = value;
            }
            break;
        case Frame::Directories:
            safePath(value);
            m_.directories.emplace_back(value);
            break;
        case Frame::File:
            if (top.key == Field::Path)
                file().path = safePath(value);
            else
                file().sha256 = digest(value);
            break;
        case Frame::Piece:
            piece().sha256 = digest(value);
            break;
        default:
            if (top.key == Field::Path)
                m_.links.back().path = safePath(value);
            else
                m_.links.back().target = value;
            break;
        }
        return true;
    }

    bool StartObject() {
        const Expect expect = skipping_ ? Expect::Nothing : expected();
        if (expect == Expect::Nothing) {
            ++skipping_;
            return true;
        }
        if (expect == Expect::Root) {
            levels_.push_back({Frame::Document});
            return true;
        }
        if (expect != Expect::Element)
            return mismatch(expect);
        switch (levels_.back().frame) {
        case Frame::Files:
            m_.files.emplace_back();
            levels_.push_back({Frame::File});
            break;
        case Frame::Chunks:
            file().chunks->emplace_back();
            levels_.push_back({Frame::Piece});
            break;
        default:
            m_.links.emplace_back();
            levels_.push_back({Frame::Link});
            break;
        }
        return true;
    }
    bool Key(const char* text, Size length, bool) {
        const std::string_view name(text, length);
        if (escapes_)
            refuseLoneSurrogate(name);
        if (skipping_)
            return true;
        Level& top = levels_.back();
        const Field key = fieldNamed(name);
        top.key = keysOf(top.frame).known & bit(key) ? key : Field::Unknown;
        return true;
    }
    bool EndObject(Size) {
        if (skipping_) {
            --skipping_;
            return true;
        }
        const Level& top = levels_.back();
        const ObjectKeys& keys = keysOf(top.frame);
        if ((top.seen & keys.needed) != keys.needed)
            for (Field k : keys.required)
                if (!(top.seen & bit(k))) {
                    levels_.back().key = k;
                    fail(where(), "is missing");
                }
        levels_.pop_back();
        return true;
    }
    bool StartArray() {
        const Expect expect = skipping_ ? Expect::Nothing : expected();
        if (expect == Expect::Nothing) {
            ++skipping_;
            return true;
        }
        if (expect != Expect::List && expect != Expect::OptionalList)
            return mismatch(expect);
        // A key given twice counts once, as its last value.
        switch (levels_.back().key) {
        case Field::Directories:
            m_.directories.clear();
            levels_.push_back({Frame::Directories});
            break;
        case Field::Files:
            m_.files.clear();
            levels_.push_back({Frame::Files});
            break;
        case Field::Links:
            m_.links.clear();
            levels_.push_back({Frame::Links});
            break;
        default:
            file().chunks.emplace();
            levels_.push_back({Frame::Chunks});
            break;
        }
        return true;
    }
    bool EndArray(Size) {
        if (skipping_)
            --skipping_;
        else
            levels_.pop_back();
        return true;
    }

private:
    struct Level {
        Frame frame;
        Field key = Field::Unknown; // objects: the key whose value comes next
        std::uint32_t seen = 0;     // objects: the keys met so far
        std::size_t count = 0;      // lists: the elements met so far
    };

    // What the next value must be; counts it as met (a key) or as one more element (a list).
    Expect expected() {
        if (levels_.empty())
            return Expect::Root;
        Level& top = levels_.back();
        switch (top.frame) {
        case Frame::Directories:
            ++top.count;
            return Expect::Text;
        case Frame::Files:
        case Frame::Chunks:
        case Frame::Links:
            ++top.count;
            return Expect::Element;
        default:
            break;
        }
        top.seen |= bit(top.key);
        switch (top.key) {
        case Field::Build:
        case Field::MinimumLauncher:
        case Field::Size:
        case Field::Download:
        case Field::Packed:
            return Expect::Integer;
        case Field::Deflate:
        case Field::Executable:
            return Expect::Boolean;
        case Field::Date:
        case Field::App:
        case Field::Notes:
        case Field::Path:
        case Field::Sha256:
        case Field::Target:
            return Expect::Text;
        case Field::Directories:
        case Field::Files:
        case Field::Links:
            return Expect::List;
        case Field::Chunks:
            return Expect::OptionalList;
        default:
            return Expect::Nothing;
        }
    }

    bool integer(std::int64_t value) {
        if (skipping_)
            return true;
        const Expect expect = expected();
        if (expect != Expect::Integer)
            return mismatch(expect);
        const Level& top = levels_.back();
        const bool packed = top.key == Field::Packed;
        switch (top.frame) {
        case Frame::Document:
            (top.key == Field::Build             ? m_.build
             : top.key == Field::MinimumLauncher ? m_.minimumLauncher
             : top.key == Field::Size            ? m_.size
                                                 : m_.download) = value;
            break;
        case Frame::File:
            (packed ? file().packed : file().size) = value;
            break;
        default:
            (packed ? piece().packed : piece().size) = value;
            break;
        }
        return true;
    }

    // The value at the reader's position is of the wrong kind, or under an unknown key.
    bool mismatch(Expect expect) {
        switch (expect) {
        case Expect::Nothing:
            return true;
        case Expect::Root:
            fail("manifest", "is not an object");
        case Expect::Integer:
            fail(where(), "is not an integer");
        case Expect::Boolean:
            fail(where(), "is not true or false");
        case Expect::Text:
            fail(where(), "is not a text");
        case Expect::List:
        case Expect::OptionalList:
            fail(where(), "is not a list");
        default:
            fail(where(), "is not an object");
        }
    }

    // The parser turns an escaped low surrogate with no high one before it ("\udc00") into the
    // three bytes ED B0 80, which are not UTF-8; raw text holding them was refused already.
    static void refuseLoneSurrogate(std::string_view text) {
        for (std::size_t at = text.find('\xED'); at != std::string_view::npos; at = text.find('\xED', at + 1))
            if (at + 1 < text.size() && (static_cast<unsigned char>(text[at + 1]) & 0xE0) == 0xA0)
                throw ManifestFormatError("The update's manifest isn't valid JSON: a text holds an unpaired "
                                          "surrogate escape");
    }

    std::string_view safePath(std::string_view value) {
        if (!ManifestNames::isSafeRelativePath(value))
            fail(where(), "is not a safe relative path");
        return value;
    }
    std::string_view digest(std::string_view value) {
        if (!ManifestNames::isDigest(value))
            fail(where(), "is not a SHA-256 of 64 hexadecimal digits");
        return value;
    }

    // Where the reader stands, as "files[2].chunks[0].size".
    std::string where() const {
        std::string at;
        for (const Level& level : levels_) {
            switch (level.frame) {
            case Frame::Document:
            case Frame::File:
            case Frame::Piece:
            case Frame::Link:
                if (level.key != Field::Unknown) {
                    if (!at.empty())
                        at += '.';
                    at += keyNames[unsigned(level.key)];
                }
                break;
            default:
                at += '[';
                at += std::to_string(level.count - 1);
                at += ']';
                break;
            }
        }
        return at;
    }

    Manifest::File& file() { return m_.files.back(); }
    Manifest::Piece& piece() { return m_.files.back().chunks->back(); }

    Manifest& m_;
    const bool escapes_;
    std::vector<Level> levels_;
    std::size_t skipping_ = 0; // depth inside a value under an unknown key
};

} // namespace

namespace {

// Decodes `bytes`; `inPlace`, when given, holds the same bytes, may be overwritten, and is followed
// by a NUL, so that the strings can be read where they stand.
Manifest decode(std::string_view bytes, char* inPlace) {
    // The parser takes a NUL byte for the end of the text; it is never valid JSON, wherever it is.
    if (const auto nul = bytes.find('\0'); nul != std::string_view::npos)
        throw ManifestFormatError("The update's manifest isn't valid JSON: a NUL byte (at byte " +
                                  std::to_string(nul) + ")");
    Manifest m;
    // Every file takes at least this many bytes, so the list never has to grow while reading.
    m.files.reserve(bytes.size() / shortestFile.size());
    Reader reader(m, bytes.find('\\') != std::string_view::npos);
    rapidjson::Reader parser;
    // Iterative, so that deep nesting costs heap rather than the stack.
    constexpr unsigned flags = rapidjson::kParseIterativeFlag;
    rapidjson::ParseResult result;
    if (isUtf8(bytes)) {
        // Nothing left to check byte by byte: the strings are read where they stand. (The parser's
        // SIMD scans are left off: they read up to 15 bytes past the text's end, and gained
        // 0.2 ms of 1.9 ms on a 776 KB manifest.)
        std::string copy;
        if (!inPlace) {
            copy = bytes;
            inPlace = copy.data();
        }
        rapidjson::InsituStringStream stream(inPlace);
        result = parser.Parse<flags | rapidjson::kParseInsituFlag>(stream, reader);
    } else {
        // The parser finds the fault and tells where, as it would in any text.
        rapidjson::MemoryStream stream(bytes.data(), bytes.size());
        result = parser.Parse<flags | rapidjson::kParseValidateEncodingFlag>(stream, reader);
    }
    if (result.IsError())
        throw ManifestFormatError(std::string("The update's manifest isn't valid JSON: ") +
                                  rapidjson::GetParseError_En(result.Code()) + " (at byte " +
                                  std::to_string(result.Offset()) + ")");
    return m;
}

} // namespace

Manifest Manifest::fromJSON(std::string_view bytes) {
    return decode(bytes, nullptr);
}

Manifest Manifest::fromJSONInPlace(char* text, std::size_t size) {
    return decode(std::string_view(text, size), text);
}

std::string Manifest::toJSON() const {
    std::string text;
    writeJSON([&](std::string_view piece) { text += piece; });
    return text;
}

void Manifest::writeJSON(const std::function<void(std::string_view)>& sink) const {
    // Written as it goes, with no tree in between: the text is handed on a block at a time.
    constexpr std::size_t block = 64 * 1024;
    rapidjson::StringBuffer out;
    // Hands on what is written once there is `atLeast` of it, in pieces of at most a block.
    const auto handOn = [&](std::size_t atLeast) {
        const std::string_view written(out.GetString(), out.GetSize());
        if (written.empty() || written.size() < atLeast)
            return;
        for (std::size_t at = 0; at < written.size(); at += block)
            sink(written.substr(at, block));
        out.Clear();
    };
    rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                      rapidjson::kWriteValidateEncodingFlag>
        writer(out);
    const auto key = [&](std::string_view name) {
        writer.Key(name.data(), rapidjson::SizeType(name.size()));
    };
    const auto string = [&](const std::string& value) {
        // Text that needs no escape and no check (digests, most paths) is copied as it stands,
        // after the separator the writer puts before a value.
        if (std::all_of(value.begin(), value.end(),
                        [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; })) {
            writer.RawValue("", 0, rapidjson::kStringType);
            char* to = out.Push(value.size() + 2);
            to[0] = '"';
            std::memcpy(to + 1, value.data(), value.size());
            to[value.size() + 1] = '"';
            return;
        }
        if (!writer.String(value.data(), rapidjson::SizeType(value.size())))
            throw ManifestFormatError("A manifest can't be written: \"" + value + "\" isn't UTF-8 text.");
    };
    const auto text = [&](std::string_view name, const std::string& value) {
        key(name);
        string(value);
    };
    const auto integer = [&](std::string_view name, std::int64_t value) {
        key(name);
        writer.Int64(value);
    };
    const auto boolean = [&](std::string_view name, bool value) {
        key(name);
        writer.Bool(value);
    };

    writer.StartObject();
    integer("build", build);
    text("date", date);
    integer("minimumLauncher", minimumLauncher);
    text("app", app);
    integer("size", size);
    integer("download", download);
    text("notes", notes);
    key("directories");
    writer.StartArray();
    for (const std::string& directory : directories) {
        string(directory);
        handOn(block);
    }
    writer.EndArray();
    key("files");
    writer.StartArray();
    for (const File& f : files) {
        writer.StartObject();
        text("path", f.path);
        integer("size", f.size);
        text("sha256", f.sha256);
        boolean("deflate", f.deflate);
        integer("packed", f.packed);
        boolean("executable", f.executable);
        if (f.chunks) {
            key("chunks");
            writer.StartArray();
            for (const Piece& p : *f.chunks) {
                writer.StartObject();
                text("sha256", p.sha256);
                integer("size", p.size);
                boolean("deflate", p.deflate);
                integer("packed", p.packed);
                writer.EndObject();
            }
            writer.EndArray();
        }
        writer.EndObject();
        handOn(block);
    }
    writer.EndArray();
    key("links");
    writer.StartArray();
    for (const Link& l : links) {
        writer.StartObject();
        text("path", l.path);
        text("target", l.target);
        writer.EndObject();
        handOn(block);
    }
    writer.EndArray();
    writer.EndObject();
    handOn(0);
}
