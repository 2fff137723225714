#include <limits>

#include <nlohmann/json.hpp>

#include "manifest/Manifest.h"
#include "manifest/ManifestNames.h"

using nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace {

[[noreturn]] void fail(const std::string& where, const std::string& problem) {
    throw ManifestFormatError("The update's manifest can't be read: \"" + where + "\" " + problem + ".");
}

const json& field(const json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end())
        fail(where.empty() ? key : where + "." + key, "is missing");
    return *it;
}

std::string join(const std::string& where, const char* key) { return where.empty() ? key : where + "." + key; }

std::int64_t integer(const json& object, const char* key, const std::string& where) {
    const json& value = field(object, key, where);
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            fail(join(where, key), "is out of range");
        return std::int64_t(value.get<std::uint64_t>());
    }
    if (!value.is_number_integer())
        fail(join(where, key), "is not an integer");
    return value.get<std::int64_t>();
}

bool boolean(const json& object, const char* key, const std::string& where) {
    const json& value = field(object, key, where);
    if (!value.is_boolean())
        fail(join(where, key), "is not true or false");
    return value.get<bool>();
}

std::string text(const json& object, const char* key, const std::string& where) {
    const json& value = field(object, key, where);
    if (!value.is_string())
        fail(join(where, key), "is not a text");
    return value.get<std::string>();
}

const json& array(const json& object, const char* key, const std::string& where) {
    const json& value = field(object, key, where);
    if (!value.is_array())
        fail(join(where, key), "is not a list");
    return value;
}

void requireObject(const json& value, const std::string& where) {
    if (!value.is_object())
        fail(where.empty() ? "manifest" : where, "is not an object");
}

std::string digest(const json& object, const std::string& where) {
    std::string value = text(object, "sha256", where);
    if (!ManifestNames::isDigest(value))
        fail(join(where, "sha256"), "is not a SHA-256 of 64 hexadecimal digits");
    return value;
}

std::string relativePath(const json& object, const char* key, const std::string& where) {
    std::string value = text(object, key, where);
    if (!ManifestNames::isSafeRelativePath(value))
        fail(join(where, key), "is not a safe relative path");
    return value;
}

Manifest::Piece readPiece(const json& value, const std::string& where) {
    requireObject(value, where);
    Manifest::Piece piece;
    piece.sha256 = digest(value, where);
    piece.size = integer(value, "size", where);
    piece.deflate = boolean(value, "deflate", where);
    piece.packed = integer(value, "packed", where);
    return piece;
}

Manifest::File readFile(const json& value, const std::string& where) {
    requireObject(value, where);
    Manifest::File file;
    file.path = relativePath(value, "path", where);
    file.size = integer(value, "size", where);
    file.sha256 = digest(value, where);
    file.deflate = boolean(value, "deflate", where);
    file.packed = integer(value, "packed", where);
    file.executable = boolean(value, "executable", where);
    auto chunks = value.find("chunks");
    if (chunks != value.end() && !chunks->is_null()) {
        if (!chunks->is_array())
            fail(join(where, "chunks"), "is not a list");
        file.chunks.emplace();
        file.chunks->reserve(chunks->size());
        for (std::size_t i = 0; i < chunks->size(); ++i)
            file.chunks->push_back(readPiece((*chunks)[i], where + ".chunks[" + std::to_string(i) + "]"));
    }
    return file;
}

Manifest::Link readLink(const json& value, const std::string& where) {
    requireObject(value, where);
    return {relativePath(value, "path", where), text(value, "target", where)};
}

ordered_json writePiece(const Manifest::Piece& piece) {
    return {{"sha256", piece.sha256}, {"size", piece.size}, {"deflate", piece.deflate}, {"packed", piece.packed}};
}

} // namespace

Manifest Manifest::fromJSON(std::string_view bytes) {
    json document;
    try {
        document = json::parse(bytes.begin(), bytes.end());
    } catch (const json::exception& e) { // a syntax error, or a number beyond a double (out_of_range)
        throw ManifestFormatError(std::string("The update's manifest isn't valid JSON: ") + e.what());
    }
    requireObject(document, "");

    Manifest m;
    m.build = integer(document, "build", "");
    m.date = text(document, "date", "");
    m.minimumLauncher = integer(document, "minimumLauncher", "");
    m.app = text(document, "app", "");
    if (!ManifestNames::isSafeBundleName(m.app))
        fail("app", "is not a usable bundle name");
    m.size = integer(document, "size", "");
    m.download = integer(document, "download", "");
    m.notes = text(document, "notes", "");

    const json& directories = array(document, "directories", "");
    for (std::size_t i = 0; i < directories.size(); ++i) {
        const std::string where = "directories[" + std::to_string(i) + "]";
        if (!directories[i].is_string())
            fail(where, "is not a text");
        std::string path = directories[i].get<std::string>();
        if (!ManifestNames::isSafeRelativePath(path))
            fail(where, "is not a safe relative path");
        m.directories.push_back(std::move(path));
    }
    const json& files = array(document, "files", "");
    m.files.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        m.files.push_back(readFile(files[i], "files[" + std::to_string(i) + "]"));
    const json& links = array(document, "links", "");
    for (std::size_t i = 0; i < links.size(); ++i)
        m.links.push_back(readLink(links[i], "links[" + std::to_string(i) + "]"));
    return m;
}

std::string Manifest::toJSON() const {
    ordered_json files = ordered_json::array();
    for (const File& f : this->files) {
        ordered_json file = {{"path", f.path},     {"size", f.size},     {"sha256", f.sha256},
                             {"deflate", f.deflate}, {"packed", f.packed}, {"executable", f.executable}};
        if (f.chunks) {
            ordered_json chunks = ordered_json::array();
            for (const Piece& p : *f.chunks)
                chunks.push_back(writePiece(p));
            file["chunks"] = std::move(chunks);
        }
        files.push_back(std::move(file));
    }
    ordered_json links = ordered_json::array();
    for (const Link& l : this->links)
        links.push_back({{"path", l.path}, {"target", l.target}});

    ordered_json document = {{"build", build},
                             {"date", date},
                             {"minimumLauncher", minimumLauncher},
                             {"app", app},
                             {"size", size},
                             {"download", download},
                             {"notes", notes},
                             {"directories", directories},
                             {"files", std::move(files)},
                             {"links", std::move(links)}};
    return document.dump();
}
