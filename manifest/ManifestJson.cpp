#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include <rapidjson/encodings.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "manifest/Manifest.h"
#include "manifest/ManifestNames.h"
#include "manifest/Utf8.h"

namespace {

[[noreturn]] void fail(const std::string& where, const std::string& problem) {
    throw ManifestFormatError("The update's manifest can't be read: \"" + where + "\" " + problem + ".");
}

// Whether a field has to be in its object.
enum class Presence : std::uint8_t { Required, Optional };

// What a text must be besides UTF-8; for a list of texts, what each of them must be.
enum class Check : std::uint8_t { None, SafePath, Digest, BundleName };

// One key of one of the manifest's objects and the member it is read into and written from. The
// member's type gives the object and the JSON value: std::int64_t an integer, bool true or false,
// std::string a text, std::vector a list (of texts or of objects), and std::optional one that may
// also be null or left out (and is not written when empty).
template <class Object, class Member> struct Field {
    using Of = Object;
    using Type = Member;
    constexpr Field(std::string_view key, Presence presence, Member Object::*member,
                    Check check = Check::None)
        : key(key), presence(presence), member(member), check(check) {}
    std::string_view key;
    Presence presence;
    Member Object::*member;
    Check check;
};

constexpr Presence required = Presence::Required;
constexpr Presence optional = Presence::Optional;

// The objects a manifest is made of, the document first.
using Objects =
    std::tuple<Manifest, Manifest::File, Manifest::Piece, Manifest::Link, Manifest::Patch, Manifest::Pack>;

// Every field of every object. An object's fields are written in this order, and the first one
// missing is the one reported.
constexpr std::tuple fields{
    Field{"build", required, &Manifest::build},
    Field{"date", required, &Manifest::date},
    Field{"expires", optional, &Manifest::expires},
    Field{"minimumLauncher", required, &Manifest::minimumLauncher},
    Field{"app", required, &Manifest::app, Check::BundleName},
    Field{"size", required, &Manifest::size},
    Field{"download", required, &Manifest::download},
    Field{"notes", required, &Manifest::notes},
    Field{"directories", required, &Manifest::directories, Check::SafePath},
    Field{"files", required, &Manifest::files},
    Field{"links", required, &Manifest::links},
    Field{"patches", optional, &Manifest::patches},
    Field{"packs", optional, &Manifest::packs},
    Field{"channel", optional, &Manifest::channel},
    Field{"rolloutBuild", optional, &Manifest::rolloutBuild},
    Field{"rolloutPercent", optional, &Manifest::rolloutPercent},
    Field{"rolloutManifest", optional, &Manifest::rolloutManifest, Check::SafePath},
    Field{"rolloutSha256", optional, &Manifest::rolloutSha256, Check::Digest},

    Field{"path", required, &Manifest::File::path, Check::SafePath},
    Field{"size", required, &Manifest::File::size},
    Field{"sha256", required, &Manifest::File::sha256, Check::Digest},
    Field{"deflate", required, &Manifest::File::deflate},
    Field{"packed", required, &Manifest::File::packed},
    Field{"executable", required, &Manifest::File::executable},
    Field{"chunks", optional, &Manifest::File::chunks},

    Field{"sha256", required, &Manifest::Piece::sha256, Check::Digest},
    Field{"size", required, &Manifest::Piece::size},
    Field{"deflate", required, &Manifest::Piece::deflate},
    Field{"packed", required, &Manifest::Piece::packed},

    Field{"path", required, &Manifest::Link::path, Check::SafePath},
    Field{"target", required, &Manifest::Link::target},

    Field{"target", required, &Manifest::Patch::target, Check::Digest},
    Field{"base", required, &Manifest::Patch::base, Check::Digest},
    Field{"sha256", required, &Manifest::Patch::sha256, Check::Digest},
    Field{"size", required, &Manifest::Patch::size},

    Field{"sha256", required, &Manifest::Pack::sha256, Check::Digest},
    Field{"size", required, &Manifest::Pack::size},
    Field{"members", required, &Manifest::Pack::members},
};

constexpr std::size_t fieldCount = std::tuple_size_v<decltype(fields)>;
template <std::size_t I> using FieldAt = std::remove_cvref_t<decltype(std::get<I>(fields))>;
template <std::size_t I> using Index = std::integral_constant<std::size_t, I>;
constexpr auto fieldIndices = std::make_index_sequence<fieldCount>();

template <class Act, std::size_t... I> constexpr void forEachField(Act&& act, std::index_sequence<I...>) {
    (act(Index<I>()), ...);
}
// Calls `act(Index<I>())` for each field I, in order.
template <class Act> constexpr void forEachField(Act&& act) {
    forEachField(act, fieldIndices);
}

template <class Act, std::size_t... I> void atField(std::size_t field, Act&& act, std::index_sequence<I...>) {
    (void)((field == I && (act(Index<I>()), true)) || ...);
}
// Calls `act(Index<I>())` for the field I that is `field`.
template <class Act> void atField(std::size_t field, Act&& act) {
    atField(field, act, fieldIndices);
}

template <class T> struct Nullable : std::false_type { using Value = T; };
template <class T> struct Nullable<std::optional<T>> : std::true_type { using Value = T; };
// A field's value with any std::optional taken off.
template <std::size_t I> using ValueAt = typename Nullable<typename FieldAt<I>::Type>::Value;

template <class T> struct ListOf { using Element = void; };
template <class T> struct ListOf<std::vector<T>> { using Element = T; };

constexpr std::uint8_t none = 0xFF;

template <class T, class... O> constexpr std::uint8_t indexAmong(std::tuple<O...>*) {
    std::uint8_t index = 0;
    return ((std::is_same_v<T, O> || (++index, false)) || ...) ? index : none;
}
// Which of Objects T is; `none` if it is none.
template <class T> constexpr std::uint8_t objectIndex = indexAmong<T>(static_cast<Objects*>(nullptr));

// What the value at the reader's position has to be.
enum class Expect : std::uint8_t {
    Nothing, // an unknown key: any value, ignored
    Root,
    Integer,
    Boolean,
    Text,
    List,
    Element
};

// What a field's value, with any std::optional taken off, has to be.
template <class T> constexpr Expect expectOf() {
    if constexpr (std::is_same_v<T, std::int64_t>)
        return Expect::Integer;
    else if constexpr (std::is_same_v<T, bool>)
        return Expect::Boolean;
    else if constexpr (std::is_same_v<T, std::string>)
        return Expect::Text;
    else if constexpr (!std::is_void_v<typename ListOf<T>::Element>)
        return Expect::List;
    else
        static_assert(!std::is_same_v<T, T>, "a field holds an integer, a bool, a text or a list");
}
// What each element of a list of T has to be.
template <class T> constexpr Expect elementOf() {
    if constexpr (std::is_same_v<T, std::string>)
        return Expect::Text;
    else if constexpr (objectIndex<T> != none)
        return Expect::Element;
    else
        static_assert(!std::is_same_v<T, T>, "a list holds texts or one of Objects");
}

// What the reader needs to know of a field at run time.
struct Row {
    std::string_view key;
    std::uint8_t object; // which of Objects it belongs to
    bool required;       // whether the object needs it
    bool nullable;       // whether null is taken (and empties it)
    Expect value;        // what its value must be
    Expect element;      // lists: what each element must be
    Check check;         // texts and lists of texts: what the text must be
};

template <std::size_t I> constexpr Row rowOf() {
    constexpr auto& field = std::get<I>(fields);
    using Value = ValueAt<I>;
    using Element = typename ListOf<Value>::Element;
    static_assert(objectIndex<typename FieldAt<I>::Of> != none, "a field of an object outside Objects");
    static_assert(field.check == Check::None || std::is_same_v<Value, std::string> ||
                      std::is_same_v<Element, std::string>,
                  "only texts are checked");
    Expect element = Expect::Nothing;
    if constexpr (!std::is_void_v<Element>)
        element = elementOf<Element>();
    return Row{field.key,
               objectIndex<typename FieldAt<I>::Of>,
               field.presence == Presence::Required,
               Nullable<typename FieldAt<I>::Type>::value,
               expectOf<Value>(),
               element,
               field.check};
}
template <std::size_t... I> constexpr std::array<Row, fieldCount> rowsOf(std::index_sequence<I...>) {
    return {rowOf<I>()...};
}
constexpr std::array<Row, fieldCount> rows = rowsOf(fieldIndices);

static_assert(fieldCount <= 64, "the fields an object has met are kept as the bits of 64");
constexpr std::uint64_t bit(std::size_t field) {
    return std::uint64_t(1) << field;
}

constexpr std::size_t objectCount = std::tuple_size_v<Objects>;

// Each object's required fields, as bits.
constexpr std::array<std::uint64_t, objectCount> requiredOf = [] {
    std::array<std::uint64_t, objectCount> bits{};
    for (std::size_t i = 0; i < fieldCount; ++i)
        if (rows[i].required)
            bits[rows[i].object] |= bit(i);
    return bits;
}();

// Keys are found by their length and first letter: `spread` is the smallest multiplier of the
// length that gives each field of an object a slot of its own, and one comparison of the whole key
// decides.
constexpr std::size_t slotCount = 64;
constexpr std::size_t slotOf(std::size_t length, char first, std::size_t spread) {
    return (length * spread + static_cast<unsigned char>(first)) % slotCount;
}
constexpr std::size_t spread = [] {
    for (std::size_t spread = 1; spread < slotCount; ++spread) {
        bool clash = false;
        for (std::size_t a = 0; a < fieldCount; ++a)
            for (std::size_t b = a + 1; b < fieldCount; ++b)
                clash = clash || (rows[a].object == rows[b].object &&
                                  slotOf(rows[a].key.size(), rows[a].key.front(), spread) ==
                                      slotOf(rows[b].key.size(), rows[b].key.front(), spread));
        if (!clash)
            return spread;
    }
    return std::size_t(0);
}();
static_assert(std::all_of(rows.begin(), rows.end(), [](const Row& row) { return !row.key.empty(); }),
              "every field has a key");
static_assert(spread != 0,
              "two fields of one object can't be told apart by their key's length and first letter");

// Each object's fields by slot; `none` in the others.
constexpr auto slots = [] {
    std::array<std::array<std::uint8_t, slotCount>, objectCount> table{};
    for (auto& object : table)
        object.fill(none);
    for (std::size_t i = 0; i < fieldCount; ++i)
        table[rows[i].object][slotOf(rows[i].key.size(), rows[i].key.front(), spread)] = std::uint8_t(i);
    return table;
}();

// The field a key names in `object`; `none` for any other key.
std::uint8_t fieldNamed(std::uint8_t object, std::string_view name) {
    if (name.empty())
        return none;
    const std::uint8_t field = slots[object][slotOf(name.size(), name.front(), spread)];
    return field != none && rows[field].key == name ? field : none;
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
        if (expect != Expect::Root) {
            const Level& top = levels_.back();
            if (!top.list && rows[top.field].nullable) {
                atField(top.field, [&]<std::size_t I>(Index<I>) {
                    if constexpr (Nullable<typename FieldAt<I>::Type>::value)
                        member<I>(top).reset();
                });
                return true;
            }
        }
        return mismatch(expect);
    }
    bool Bool(bool value) {
        if (skipping_)
            return true;
        const Expect expect = expected();
        if (expect != Expect::Boolean)
            return mismatch(expect);
        store<bool>(value);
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
        const Level& top = levels_.back();
        check(rows[top.field].check, value);
        if (top.list) // only lists of texts expect a text
            static_cast<std::vector<std::string>*>(top.target)->emplace_back(value);
        else
            store<std::string>(value);
        return true;
    }

    bool StartObject() {
        const Expect expect = skipping_ ? Expect::Nothing : expected();
        if (expect == Expect::Nothing) {
            ++skipping_;
            return true;
        }
        if (expect == Expect::Root) {
            levels_.push_back(Level::ofRecord(&m_, objectIndex<Manifest>));
            return true;
        }
        if (expect != Expect::Element)
            return mismatch(expect);
        // A new record at the end of the list.
        const Level& list = levels_.back();
        atField(list.field, [&]<std::size_t I>(Index<I>) {
            using Element = typename ListOf<ValueAt<I>>::Element;
            if constexpr (objectIndex<Element> != none) {
                Element& record = static_cast<ValueAt<I>*>(list.target)->emplace_back();
                levels_.push_back(Level::ofRecord(&record, objectIndex<Element>));
            }
        });
        return true;
    }
    bool Key(const char* text, Size length, bool) {
        const std::string_view name(text, length);
        if (escapes_)
            refuseLoneSurrogate(name);
        if (skipping_)
            return true;
        Level& top = levels_.back();
        top.field = fieldNamed(top.object, name);
        return true;
    }
    bool EndObject(Size) {
        if (skipping_) {
            --skipping_;
            return true;
        }
        Level& top = levels_.back();
        // The first one missing in the table's order.
        if (const std::uint64_t missing = requiredOf[top.object] & ~top.seen) {
            top.field = std::uint8_t(std::countr_zero(missing));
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
        if (expect != Expect::List)
            return mismatch(expect);
        // A key given twice counts once, as its last value.
        const Level& top = levels_.back();
        atField(top.field, [&]<std::size_t I>(Index<I>) {
            if constexpr (expectOf<ValueAt<I>>() == Expect::List) {
                auto& value = member<I>(top);
                ValueAt<I>* list;
                if constexpr (Nullable<typename FieldAt<I>::Type>::value) {
                    list = &value.emplace();
                } else {
                    value.clear();
                    list = &value;
                }
                levels_.push_back(Level::ofList(list, I));
            }
        });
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
        static Level ofRecord(void* record, std::uint8_t object) {
            return {record, 0, 0, none, object, false};
        }
        static Level ofList(void* list, std::size_t field) {
            return {list, 0, 0, std::uint8_t(field), none, true};
        }
        void* target;       // objects: the record their fields land in; lists: the list
        std::uint64_t seen; // objects: the fields met so far, as bits
        std::size_t count;  // lists: the elements met so far
        // Objects: the field whose value comes next (`none`: an unknown key); lists: the list's own.
        std::uint8_t field;
        std::uint8_t object; // objects: which of Objects
        bool list;
    };

    // Field I's member in the record `level` stands in.
    template <std::size_t I> static auto& member(const Level& level) {
        return static_cast<typename FieldAt<I>::Of*>(level.target)->*std::get<I>(fields).member;
    }

    // Puts `value` into the member of the field whose value is read, which holds a T.
    template <class T, class V> void store(const V& value) {
        const Level& top = levels_.back();
        atField(top.field, [&]<std::size_t I>(Index<I>) {
            if constexpr (std::is_same_v<ValueAt<I>, T>)
                member<I>(top) = value;
        });
    }

    // What the next value must be; counts it as met (a key) or as one more element (a list).
    Expect expected() {
        if (levels_.empty())
            return Expect::Root;
        Level& top = levels_.back();
        if (top.list) {
            ++top.count;
            return rows[top.field].element;
        }
        if (top.field == none)
            return Expect::Nothing;
        top.seen |= bit(top.field);
        return rows[top.field].value;
    }

    bool integer(std::int64_t value) {
        if (skipping_)
            return true;
        const Expect expect = expected();
        if (expect != Expect::Integer)
            return mismatch(expect);
        store<std::int64_t>(value);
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

    void check(Check check, std::string_view value) {
        switch (check) {
        case Check::None:
            break;
        case Check::SafePath:
            if (!ManifestNames::isSafeRelativePath(value))
                fail(where(), "is not a safe relative path");
            break;
        case Check::Digest:
            if (!ManifestNames::isDigest(value))
                fail(where(), "is not a SHA-256 of 64 hexadecimal digits");
            break;
        case Check::BundleName:
            if (!ManifestNames::isSafeBundleName(value))
                fail(where(), "is not a usable bundle name");
            break;
        }
    }

    // Where the reader stands, as "files[2].chunks[0].size".
    std::string where() const {
        std::string at;
        for (const Level& level : levels_) {
            if (level.list) {
                at += '[';
                at += std::to_string(level.count - 1);
                at += ']';
            } else if (level.field != none) {
                if (!at.empty())
                    at += '.';
                at += rows[level.field].key;
            }
        }
        return at;
    }

    Manifest& m_;
    const bool escapes_;
    std::vector<Level> levels_;
    std::size_t skipping_ = 0; // depth inside a value under an unknown key
};

// Writes records as JSON as it goes, with no tree in between, and hands the text on a block at a
// time.
class Writer {
public:
    explicit Writer(const std::function<void(std::string_view)>& sink) : sink_(sink), json_(out_) {}

    // A record of one of Objects, its fields in the table's order.
    template <class Object> void object(const Object& record) {
        json_.StartObject();
        forEachField([&]<std::size_t I>(Index<I>) {
            if constexpr (std::is_same_v<typename FieldAt<I>::Of, Object>) {
                constexpr auto& field = std::get<I>(fields);
                const auto& value = record.*field.member;
                if constexpr (Nullable<typename FieldAt<I>::Type>::value) {
                    if (!value)
                        return; // left out
                    key(field.key);
                    write<Object>(*value);
                } else {
                    key(field.key);
                    write<Object>(value);
                }
            }
        });
        json_.EndObject();
    }

    // Hands on what is written once there is `atLeast` of it, in pieces of at most a block.
    void handOn(std::size_t atLeast) {
        const std::string_view written(out_.GetString(), out_.GetSize());
        if (written.empty() || written.size() < atLeast)
            return;
        for (std::size_t at = 0; at < written.size(); at += block)
            sink_(written.substr(at, block));
        out_.Clear();
    }

    static constexpr std::size_t block = 64 * 1024;

private:
    void key(std::string_view name) { json_.Key(name.data(), rapidjson::SizeType(name.size())); }

    // The value of a field of an `Object`.
    template <class Object, class T> void write(const T& value) {
        if constexpr (std::is_same_v<T, std::int64_t>) {
            json_.Int64(value);
        } else if constexpr (std::is_same_v<T, bool>) {
            json_.Bool(value);
        } else if constexpr (std::is_same_v<T, std::string>) {
            text(value);
        } else {
            json_.StartArray();
            for (const auto& element : value) {
                if constexpr (std::is_same_v<typename T::value_type, std::string>)
                    text(element);
                else
                    object(element);
                // The document's own lists, which make up nearly all of it, are handed on as they grow.
                if constexpr (std::is_same_v<Object, Manifest>)
                    handOn(block);
            }
            json_.EndArray();
        }
    }

    void text(const std::string& value) {
        // Text that needs no escape and no check (digests, most paths) is copied as it stands,
        // after the separator the writer puts before a value.
        if (std::all_of(value.begin(), value.end(),
                        [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; })) {
            json_.RawValue("", 0, rapidjson::kStringType);
            char* to = out_.Push(value.size() + 2);
            to[0] = '"';
            std::memcpy(to + 1, value.data(), value.size());
            to[value.size() + 1] = '"';
            return;
        }
        if (!json_.String(value.data(), rapidjson::SizeType(value.size())))
            throw ManifestFormatError("A manifest can't be written: \"" + value + "\" isn't UTF-8 text.");
    }

    const std::function<void(std::string_view)>& sink_;
    rapidjson::StringBuffer out_;
    rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                      rapidjson::kWriteValidateEncodingFlag>
        json_;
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
    if (Utf8::isValid(bytes)) {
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
    Writer writer(sink);
    writer.object(*this);
    writer.handOn(0);
}
