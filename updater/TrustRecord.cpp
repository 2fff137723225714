/*
 * Stores the launcher's trust state as a small JSON object and loads it back. Reading parses the
 * file, checks the shape of its fields and then verifies the stored key list again, so a record
 * comes back complete or empty. Writing puts out just the fields that are set, and reading accepts
 * their absence.
 */
#include "updater/TrustRecord.h"

#include <filesystem>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "manifest/LauncherError.h"
#include "platform/FileIO.h"
#include "updater/GameHome.h"

namespace {

constexpr std::int64_t largestRecord = 256 * 1024;

std::string text(const rapidjson::Value& value) {
    // Passing the length keeps a zero byte inside the string, so the signature is checked over
    // exactly the bytes stored.
    return {value.GetString(), value.GetStringLength()};
}

} // namespace

TrustRecord TrustRecord::read(const GameHome& home, std::string_view rootKey,
                              std::optional<std::string>& damaged) {
    // A missing file returns with this still unset, which is how a caller tells it from a damaged
    // one.
    damaged.reset();
    if (!FileIO::exists(home.trust()))
        return {};
    std::optional<std::string> bytes;
    try {
        bytes = FileIO::readFile(home.trust(), largestRecord);
    } catch (const std::exception& e) {
        damaged = e.what();
        return {};
    }
    rapidjson::Document document;
    document.Parse<rapidjson::kParseValidateEncodingFlag>(bytes->data(), bytes->size());
    const auto member = [&](const char* name) -> const rapidjson::Value* {
        if (!document.IsObject())
            return nullptr;
        const auto found = document.FindMember(name);
        return found == document.MemberEnd() ? nullptr : &found->value;
    };
    if (document.HasParseError() || !document.IsObject()) {
        damaged = "it isn't a JSON object";
        return {};
    }
    TrustRecord record;
    const rapidjson::Value* keys = member("keys");
    const rapidjson::Value* signature = member("signature");
    const rapidjson::Value* highest = member("highestBuild");
    // The two negations differ when exactly one of keys and signature is present; both absent
    // passes and leaves the list unset. IsInt64 turns away 1.5 or "7".
    if ((keys && !keys->IsString()) || (signature && !signature->IsString()) || (!keys != !signature) ||
        (highest && !highest->IsInt64())) {
        damaged = "its fields aren't as the launcher writes them";
        return {};
    }
    if (keys) {
        try {
            record.keys = AcceptedList{text(*keys), text(*signature),
                                       KeyList::verified(text(*keys), text(*signature), rootKey)};
        } catch (const LauncherError& e) {
            // A list that fails verification drops the whole record, a stored highestBuild
            // included.
            damaged = e.message;
            return {};
        }
    }
    if (highest)
        record.highestBuild = highest->GetInt64();
    return record;
}

void TrustRecord::write(const GameHome& home) const {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    if (keys) {
        writer.Key("keys");
        // The writer escapes quotes and the parser undoes it, so {"a":1} comes back byte for byte
        // for the signature check.
        writer.String(keys->bytes.data(), rapidjson::SizeType(keys->bytes.size()));
        writer.Key("signature");
        writer.String(keys->signature.data(), rapidjson::SizeType(keys->signature.size()));
    }
    if (highestBuild) {
        writer.Key("highestBuild");
        writer.Int64(*highestBuild);
    }
    writer.EndObject();
    // A view into buffer, which must live until replaceAtomically has returned.
    const std::string_view json(buffer.GetString(), buffer.GetSize());
    // Before a first install the home may not be there yet.
    std::error_code error;
    std::filesystem::create_directories(home.root(), error);
    if (error)
        FileIO::fail("create the folder", home.root(), error.value());
    FileIO::replaceAtomically(home.trust(), GameHome::writing(home.trust()),
                              [&](const std::function<void(std::string_view)>& out) { out(json); });
}
