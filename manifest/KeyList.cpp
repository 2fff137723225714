#include "manifest/KeyList.h"

#include <algorithm>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "manifest/Ed25519.h"
#include "manifest/LauncherError.h"
#include "manifest/UtcTime.h"

namespace {

[[noreturn]] void unreadable(const std::string& problem) {
    throw LauncherError("The update server's list of release keys can't be read: " + problem +
                        ". Nothing was installed.");
}

} // namespace

KeyList KeyList::verified(std::string_view bytes, std::string_view signature, std::string_view rootKey) {
    if (!Ed25519::verifies(bytes, signature, rootKey))
        throw LauncherError("The update server's list of release keys isn't signed by ZIRN's root key, so "
                            "it wasn't trusted. Nothing was installed.",
                            LauncherError::Kind::notSigned);
    return fromJSON(bytes);
}

KeyList KeyList::fromJSON(std::string_view bytes) {
    rapidjson::Document document;
    document.Parse<rapidjson::kParseValidateEncodingFlag>(bytes.data(), bytes.size());
    if (document.HasParseError())
        unreadable(std::string(rapidjson::GetParseError_En(document.GetParseError())) + " (at byte " +
                   std::to_string(document.GetErrorOffset()) + ")");
    if (!document.IsObject())
        unreadable("it isn't a JSON object");
    KeyList list;
    const auto version = document.FindMember("version");
    if (version == document.MemberEnd() || !version->value.IsInt64() || version->value.GetInt64() < 1)
        unreadable("\"version\" must be a whole number, 1 or more");
    list.version = version->value.GetInt64();
    const auto expires = document.FindMember("expires");
    std::optional<std::int64_t> expiry;
    if (expires != document.MemberEnd() && expires->value.IsString())
        expiry = UtcTime::parse({expires->value.GetString(), expires->value.GetStringLength()});
    if (!expiry)
        unreadable("\"expires\" must be a time in UTC written as 2027-01-31T12:00:00Z");
    list.expires = *expiry;
    const auto keys = document.FindMember("releaseKeys");
    if (keys == document.MemberEnd() || !keys->value.IsArray())
        unreadable("\"releaseKeys\" must be a list of public keys");
    for (const rapidjson::Value& key : keys->value.GetArray()) {
        if (!key.IsString() || !Ed25519::isPublicKey({key.GetString(), key.GetStringLength()}))
            unreadable("each of \"releaseKeys\" must be an Ed25519 public key, 44 characters of Base64");
        std::string text(key.GetString(), key.GetStringLength());
        if (!list.trusts(text))
            list.releaseKeys.push_back(std::move(text));
    }
    if (list.releaseKeys.empty())
        unreadable("it names no release key");
    return list;
}

std::string KeyList::toJSON() const {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("version");
    writer.Int64(version);
    writer.Key("expires");
    writer.String(UtcTime::format(expires).c_str());
    writer.Key("releaseKeys");
    writer.StartArray();
    for (const std::string& key : releaseKeys)
        writer.String(key.c_str(), rapidjson::SizeType(key.size()));
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

bool KeyList::trusts(std::string_view key) const {
    return std::find(releaseKeys.begin(), releaseKeys.end(), key) != releaseKeys.end();
}
