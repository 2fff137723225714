/*
 * Collects the top-level text entries of an XML property list, from a bundle on disk or from bytes
 * in memory. Both entry points only set up a stream reader; one shared loop pairs each key with
 * the string right after it. Malformed XML gives no map at all, not a partial one.
 */
#include "platform/InfoPlist.h"

#include <QFile>
#include <QXmlStreamReader>

namespace InfoPlist {

namespace {

std::optional<std::map<std::string, std::string>> textValues(QXmlStreamReader& xml) {
    std::map<std::string, std::string> values;
    int depth = 0; // depth of elements; the top-level dict's entries sit at depth 3 (plist, dict, key)
    QString key;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 3 && xml.name() == u"key") {
                key = xml.readElementText();
                // readElementText() has consumed the end tag too, so the loop never sees it and
                // the depth must be lowered here.
                --depth;
            } else if (depth == 3 && xml.name() == u"string" && !key.isEmpty()) {
                values[key.toStdString()] = xml.readElementText().toStdString();
                --depth;
                key.clear();
            } else if (depth == 3) {
                // A value of another type, such as a nested dict, drops the pending key, so no
                // later string is filed under it.
                key.clear();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    if (xml.hasError())
        return std::nullopt;
    return values;
}

} // namespace

std::optional<std::map<std::string, std::string>> read(const std::filesystem::path& bundle) {
    QFile file(QString::fromStdString((bundle / "Contents" / "Info.plist").string()));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QXmlStreamReader xml(&file);
    return textValues(xml);
}

std::optional<std::map<std::string, std::string>> parse(std::string_view bytes) {
    QXmlStreamReader xml(QByteArray(bytes.data(), qsizetype(bytes.size())));
    return textValues(xml);
}

} // namespace InfoPlist
