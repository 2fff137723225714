#include <clocale>
#include <cstdint>

#include <QLocale>
#include <gtest/gtest.h>

#include "transfer/Megabytes.h"

namespace {

constexpr std::int64_t MiB = std::int64_t(1) << 20;
constexpr std::int64_t GiB = std::int64_t(1) << 30;

TEST(Megabytes, Table) {
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 MB"},
        {-5, "0 MB"},
        {-3 * GiB, "0 MB"},
        {1, "1 MB"},
        {MiB - 1, "1 MB"},
        {MiB, "1 MB"},
        {2 * MiB - 1, "1 MB"},
        {2 * MiB, "2 MB"},
        {212 * MiB, "212 MB"},
        {486 * MiB, "486 MB"},
        {GiB - 1, "1023 MB"},
        {GiB, "1.0 GB"},
        {GiB + GiB / 2, "1.5 GB"},
        {5 * GiB, "5.0 GB"},
        // Halfway cases round as "%.1f" rounds them: to the even digit.
        {GiB + GiB / 4, "1.2 GB"},
        {GiB + 3 * GiB / 4, "1.8 GB"},
        {GiB + GiB / 4 + 1, "1.3 GB"},
        {GiB + GiB / 20, "1.0 GB"}, // just below 1.05
        {GiB + GiB / 20 + 1, "1.1 GB"},
        {1000 * GiB, "1000.0 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Megabytes(c.bytes).toStdString(), c.text) << c.bytes;
}

TEST(Megabytes, PointWhateverTheLocale) {
    const QLocale oldDefault;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Where the machine has it, the C library's numbers go German too.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(Megabytes(GiB + GiB / 2).toStdString(), "1.5 GB");
    EXPECT_EQ(Megabytes(1234 * GiB).toStdString(), "1234.0 GB");
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(oldDefault);
}

} // namespace
