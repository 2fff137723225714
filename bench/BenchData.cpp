// zirn-bench-data: writes the benchmark's game builds, the same bytes on every run.
//   zirn-bench-data s1 DIR        1 GiB in 301 files, half incompressible, half text-like
//   zirn-bench-data s1 K DIR      K times that: K parts of 300 files like S1's, each with its own bytes
//   zirn-bench-data s2 V DIR      one 500 MiB file; V=2 overwrites ten 100 KiB regions and inserts
//                                 1,000,000 bytes in the middle
//   zirn-bench-data small N DIR   N files of 1-4 KiB in folders of 200
//   zirn-bench-data mixed DIR     450 files of 4-200 KiB and three of 8 MiB: about 69 MiB
// Each writes DIR/ZIRN.app.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// xoshiro256**, seeded through SplitMix64.
class Random {
public:
    explicit Random(std::uint64_t seed) {
        for (auto& word : s_) {
            seed += 0x9e3779b97f4a7c15;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
            z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
            word = z ^ (z >> 31);
        }
    }
    std::uint64_t next() {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }
    std::uint64_t below(std::uint64_t n) { return next() % n; }
    std::uint64_t between(std::uint64_t low, std::uint64_t high) { return low + below(high - low + 1); }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::array<std::uint64_t, 4> s_;
};

void noise(Random& random, std::string& out, std::size_t size) {
    out.resize(size);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t word = random.next();
        __builtin_memcpy(out.data() + i, &word, 8);
    }
    for (; i < size; ++i)
        out[i] = char(random.next());
}

// Lines of words from a fixed vocabulary with numbers among them: compresses about 2.85:1 under
// raw DEFLATE at zlib's default level.
class Text {
public:
    Text() {
        Random random(0x7e47);
        for (auto& word : words_) {
            const std::size_t length = random.between(2, 11);
            for (std::size_t i = 0; i < length; ++i)
                word += char('a' + random.below(26));
        }
    }
    void fill(Random& random, std::string& out, std::size_t size) {
        out.clear();
        out.reserve(size + 64);
        while (out.size() < size) {
            const std::size_t count = random.between(4, 12);
            for (std::size_t w = 0; w < count; ++w) {
                const std::uint64_t pick = random.next();
                if ((pick & 0xff) < numberShare) {
                    out += std::to_string((pick >> 8) % 100000);
                } else {
                    // Skewed towards the front of the vocabulary, as words of a language are.
                    const std::size_t a = (pick >> 8) % words_.size(), b = (pick >> 24) % words_.size(),
                                      c = (pick >> 40) % words_.size();
                    out += words_[std::min({a, b, c})];
                }
                out += w + 1 == count ? (pick & 0x100 ? ".\n" : ";\n") : " ";
            }
        }
        out.resize(size);
    }

private:
    static constexpr std::uint64_t numberShare = 26; // of 256 words
    std::array<std::string, 1024> words_;
};

void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("Couldn't write " + file.string());
}

void writeContent(const fs::path& file, std::size_t size, bool text, std::uint64_t seed) {
    static Text words;
    Random random(seed);
    std::string bytes;
    if (text)
        words.fill(random, bytes, size);
    else
        noise(random, bytes, size);
    writeFile(file, bytes);
}

// What makes a directory a bundle macOS can start (and zirn-publish accepts): Info.plist and the
// executable it names.
void plist(const fs::path& app) {
    writeFile(app / "Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleIdentifier</key><string>com.zirn.bench</string>"
              "<key>CFBundleExecutable</key><string>ZIRN</string></dict></plist>\n");
    writeFile(app / "Contents/MacOS/ZIRN", "#!/bin/sh\necho \"The Vale of Corrim\"\n");
    fs::permissions(app / "Contents/MacOS/ZIRN", fs::perms(0755));
}

// 227 files of 4-64 KiB, 72 of 1-16 MiB and two of 200 MiB: 1 GiB in all (the Info.plist and the
// executable among the small ones); every other file is text-like, the other half incompressible. Part `part`
// of a larger build lies in its own folder, with its own seeds.
void s1(const fs::path& app, int part = -1) {
    constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;
    Random sizes(1);
    std::vector<std::size_t> small(225), middle(72);
    for (auto& size : small)
        size = sizes.between(4 * KiB, 64 * KiB);
    for (auto& size : middle)
        size = sizes.between(1 * MiB, 16 * MiB);
    plist(app);
    std::size_t total = 0;
    for (auto size : small)
        total += size;
    total += fs::file_size(app / "Contents/Info.plist") + fs::file_size(app / "Contents/MacOS/ZIRN");
    // The middle files take up what is left of the GiB, in proportion to their drawn sizes.
    std::size_t drawn = 0;
    for (auto size : middle)
        drawn += size;
    const std::size_t left = 1024 * MiB - 400 * MiB - total;
    std::size_t given = 0;
    for (std::size_t i = 0; i < middle.size(); ++i) {
        middle[i] = i + 1 < middle.size() ? std::size_t(double(middle[i]) * double(left) / double(drawn))
                                          : left - given;
        middle[i] = std::clamp(middle[i], MiB, 16 * MiB);
        given += middle[i];
    }
    const fs::path resources = app / "Contents/Resources" / (part < 0 ? "" : "part" + std::to_string(part));
    const std::uint64_t seeds = part < 0 ? 0 : 100000 * std::uint64_t(part + 1);
    char name[64];
    for (std::size_t i = 0; i < small.size(); ++i) {
        std::snprintf(name, sizeof name, "small/s%03zu.dat", i);
        writeContent(resources / name, small[i], i % 2 == 0, seeds + 100 + i);
    }
    for (std::size_t i = 0; i < middle.size(); ++i) {
        std::snprintf(name, sizeof name, "middle/m%02zu.pak", i);
        writeContent(resources / name, middle[i], i % 2 == 0, seeds + 1000 + i);
    }
    writeContent(resources / "big/world.pak", 200 * MiB, false, seeds + 5000);
    writeContent(resources / "big/lore.txt", 200 * MiB, true, seeds + 5001);
}

void s2(const fs::path& app, int version) {
    constexpr std::size_t size = 500u * 1024 * 1024, region = 100 * 1024, inserted = 1000000;
    Random random(2);
    std::string bytes;
    noise(random, bytes, size);
    if (version == 2) {
        Random edits(3);
        std::string patch;
        // Ten regions, five in each half, clear of the middle.
        for (std::size_t k = 0; k < 10; ++k) {
            noise(edits, patch, region);
            const std::size_t at = (k * size) / 10 + size / 40;
            bytes.replace(at, region, patch);
        }
        noise(edits, patch, inserted);
        bytes.insert(size / 2, patch);
    }
    plist(app);
    writeFile(app / "Contents/Resources/world.pak", bytes);
}

void small(const fs::path& app, std::size_t count) {
    plist(app);
    Random sizes(4);
    char name[64];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "Contents/Resources/d%03zu/f%05zu.txt", i / 200, i);
        writeContent(app / name, sizes.between(1024, 4096), true, 10000 + i);
    }
}

// Small files, each an object of its own, beside a few large ones cut into chunks: half the small
// files text-like, the other half and the large ones incompressible.
void mixed(const fs::path& app) {
    constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;
    plist(app);
    Random sizes(5);
    char name[64];
    for (std::size_t i = 0; i < 450; ++i) {
        std::snprintf(name, sizeof name, "Contents/Resources/assets/a%03zu.dat", i);
        writeContent(app / name, sizes.between(4 * KiB, 200 * KiB), i % 2 == 0, 20000 + i);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        std::snprintf(name, sizeof name, "Contents/Resources/levels/l%zu.pak", i);
        writeContent(app / name, 8 * MiB, false, 21000 + i);
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: zirn-bench-data s1 DIR | s2 1|2 DIR | small COUNT DIR | mixed DIR\n");
        return 2;
    }
    const fs::path app = fs::path(args.back()) / "ZIRN.app";
    fs::remove_all(app);
    if (args[0] == "s1" && args.size() == 2)
        s1(app);
    else if (args[0] == "s1" && args.size() == 3)
        for (int part = 0; part < std::stoi(args[1]); ++part)
            s1(app, part);
    else if (args[0] == "s2" && args.size() == 3)
        s2(app, std::stoi(args[1]));
    else if (args[0] == "small" && args.size() == 3)
        small(app, std::stoul(args[1]));
    else if (args[0] == "mixed" && args.size() == 2)
        mixed(app);
    else
        return 2;
    return 0;
}
