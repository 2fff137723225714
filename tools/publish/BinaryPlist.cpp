#include "tools/publish/BinaryPlist.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/publish/PublishError.h"

namespace BinaryPlist {

namespace {

// The binary form: objects addressed through an offset table, found from a 32-byte trailer.
class Binary {
public:
    explicit Binary(std::string_view bytes) : bytes_(bytes) {
        if (bytes.size() < 8 + 32)
            throw PublishError("it is cut short");
        const std::size_t trailer = bytes.size() - 32;
        offsetSize_ = byte(trailer + 6);
        refSize_ = byte(trailer + 7);
        count_ = integer(trailer + 8, 8);
        top_ = integer(trailer + 16, 8);
        table_ = integer(trailer + 24, 8);
        if (offsetSize_ == 0 || offsetSize_ > 8 || refSize_ == 0 || refSize_ > 8 || top_ >= count_ ||
            table_ >= trailer || count_ > (trailer - table_) / offsetSize_)
            throw PublishError("its trailer is damaged");
    }

    std::map<std::string, std::string> topStrings() const {
        std::size_t at = offsetOf(top_);
        const unsigned marker = byte(at);
        if (marker >> 4 != 0xD)
            throw PublishError("it holds no dictionary");
        const std::uint64_t entries = length(marker, at);
        std::map<std::string, std::string> values;
        for (std::uint64_t i = 0; i < entries; ++i) {
            const std::optional<std::string> key = string(integer(at + i * refSize_, refSize_));
            const std::optional<std::string> value = string(integer(at + (entries + i) * refSize_, refSize_));
            if (key && value)
                values[*key] = *value;
        }
        return values;
    }

private:
    unsigned byte(std::size_t at) const {
        if (at >= bytes_.size())
            throw PublishError("an object lies outside the file");
        return static_cast<unsigned char>(bytes_[at]);
    }
    std::uint64_t integer(std::size_t at, std::size_t size) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value = value << 8 | byte(at + i);
        return value;
    }
    std::size_t offsetOf(std::uint64_t object) const {
        if (object >= count_)
            throw PublishError("an object reference is out of range");
        return std::size_t(integer(std::size_t(table_ + object * offsetSize_), offsetSize_));
    }
    // The element count in a marker's low half, or in the integer object after it; moves `at`
    // past the marker and the count.
    std::uint64_t length(unsigned marker, std::size_t& at) const {
        ++at;
        if ((marker & 0xF) != 0xF)
            return marker & 0xF;
        const unsigned sizeMarker = byte(at);
        if (sizeMarker >> 4 != 0x1 || (sizeMarker & 0xF) > 3)
            throw PublishError("a length is damaged");
        const std::size_t size = std::size_t(1) << (sizeMarker & 0xF);
        const std::uint64_t value = integer(at + 1, size);
        at += 1 + size;
        if (value > bytes_.size())
            throw PublishError("a length is damaged");
        return value;
    }
    std::optional<std::string> string(std::uint64_t object) const {
        std::size_t at = offsetOf(object);
        const unsigned marker = byte(at);
        if (marker >> 4 == 0x5) {
            const std::uint64_t size = length(marker, at);
            byte(at + size - (size ? 1 : 0));
            return std::string(bytes_.substr(at, size));
        }
        if (marker >> 4 == 0x6) {
            const std::uint64_t size = length(marker, at);
            std::vector<char16_t> units(size);
            for (std::uint64_t i = 0; i < size; ++i)
                units[i] = char16_t(integer(at + 2 * i, 2));
            return QString::fromUtf16(units.data(), qsizetype(size)).toStdString();
        }
        return std::nullopt;
    }

    std::string_view bytes_;
    std::size_t offsetSize_ = 0, refSize_ = 0;
    std::uint64_t count_ = 0, top_ = 0, table_ = 0;
};

} // namespace

bool is(std::string_view bytes) {
    return bytes.starts_with("bplist00");
}

std::map<std::string, std::string> strings(std::string_view bytes) {
    return Binary(bytes).topStrings();
}

} // namespace BinaryPlist
