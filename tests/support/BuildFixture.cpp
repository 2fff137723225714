#include "BuildFixture.h"

#include <algorithm>
#include <random>
#include <set>

#include <sys/stat.h>
#include <zlib.h>
#include <zstd.h>

#include "ReleaseFixture.h"
#include "TempDir.h"
#include "manifest/Sha256.h"

namespace fs = std::filesystem;

namespace {

// windowBits as zlib takes them: -15 for raw DEFLATE, 15 + 16 for a gzip file.
std::string deflateWith(const std::string& content, int windowBits) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(content.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = uInt(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

} // namespace

std::string rawDeflate(const std::string& content) {
    return deflateWith(content, -15);
}

std::string gzipped(const std::string& content) {
    return deflateWith(content, 15 + 16);
}

namespace {

std::vector<std::string> piecesOf(const BuildFixture::FileSpec& spec) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    for (std::size_t size : spec.chunkSizes) {
        pieces.push_back(spec.content.substr(at, size));
        at += size;
    }
    if (at < spec.content.size())
        pieces.push_back(spec.content.substr(at));
    return pieces;
}

bool isChunked(const BuildFixture::FileSpec& spec) {
    return spec.chunked || !spec.chunkSizes.empty();
}

Manifest::Piece pieceFor(const std::string& content, bool deflate) {
    const std::string wire = deflate ? rawDeflate(content) : content;
    return {Sha256::hex(content), std::int64_t(content.size()), deflate, std::int64_t(wire.size())};
}

} // namespace

Manifest BuildFixture::manifest() const {
    Manifest m = ReleaseFixture::manifest(build);
    m.app = app;
    m.directories = directories;
    m.links = links;
    for (const FileSpec& spec : files) {
        Manifest::Piece whole = pieceFor(spec.content, spec.deflate);
        Manifest::File file{spec.path,       whole.size, whole.sha256, whole.deflate, whole.packed,
                            spec.executable, {}};
        if (isChunked(spec)) {
            file.chunks.emplace();
            for (const std::string& piece : piecesOf(spec))
                file.chunks->push_back(pieceFor(piece, spec.deflate));
        }
        m.size += file.size;
        m.files.push_back(std::move(file));
    }
    return m;
}

std::map<std::string, std::string> BuildFixture::objects() const {
    std::map<std::string, std::string> result;
    auto add = [&](const std::string& content, bool deflate) {
        result["/mac/files/" + Sha256::hex(content) + (deflate ? ".z" : "")] =
            deflate ? rawDeflate(content) : content;
    };
    for (const FileSpec& spec : files) {
        if (isChunked(spec))
            for (const std::string& piece : piecesOf(spec))
                add(piece, spec.deflate);
        else
            add(spec.content, spec.deflate);
    }
    return result;
}

std::map<std::string, std::string> BuildFixture::contents() const {
    std::map<std::string, std::string> result;
    for (const FileSpec& spec : files) {
        if (isChunked(spec))
            for (const std::string& piece : piecesOf(spec))
                result[Sha256::hex(piece)] = piece;
        else
            result[Sha256::hex(spec.content)] = spec.content;
    }
    return result;
}

void BuildFixture::publish(TestServer& server) const {
    ReleaseFixture::publish(server, manifest());
    for (const auto& [path, bytes] : objects())
        server.set(path, {200, bytes});
}

std::vector<std::string> describeTree(const fs::path& root) {
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = it->path().lexically_relative(root);
        struct stat st;
        ::lstat(it->path().c_str(), &st);
        if (S_ISLNK(st.st_mode))
            lines.push_back("link " + rel.string() + " -> " + fs::read_symlink(it->path()).string());
        else if (S_ISDIR(st.st_mode))
            lines.push_back("dir " + rel.string());
        else
            lines.push_back("file " + rel.string() + " " + std::to_string(st.st_mode & 07777) + " " +
                            Sha256::hex(readFile(it->path())));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> expectedTree(const BuildFixture& build) {
    std::set<std::string> lines;
    auto addDirs = [&](fs::path path) {
        for (path = path.parent_path(); !path.empty(); path = path.parent_path())
            lines.insert("dir " + path.string());
    };
    for (const std::string& dir : build.directories) {
        lines.insert("dir " + dir);
        addDirs(dir);
    }
    for (const BuildFixture::FileSpec& f : build.files) {
        lines.insert("file " + f.path + " " + std::to_string(f.executable ? 0755 : 0644) + " " +
                     Sha256::hex(f.content));
        addDirs(f.path);
    }
    for (const Manifest::Link& l : build.links) {
        lines.insert("link " + l.path + " -> " + l.target);
        addDirs(l.path);
    }
    return {lines.begin(), lines.end()};
}

std::string zstdPatch(const std::string& base, const std::string& target) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 27);
    ZSTD_CCtx_refPrefix(context, base.data(), base.size());
    std::string patch(ZSTD_compressBound(target.size()), '\0');
    const std::size_t size =
        ZSTD_compress2(context, patch.data(), patch.size(), target.data(), target.size());
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(size))
        throw std::runtime_error(ZSTD_getErrorName(size));
    patch.resize(size);
    return patch;
}

std::string seededBytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 random(seed);
    for (auto& c : s)
        c = char(random());
    return s;
}
