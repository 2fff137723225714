// The download's per-block work: inflate (for a compressed object), SHA-256 and append to a file,
// fed in 256 KiB blocks as libcurl hands them over. ContentWriter is the launcher's; the zlib
// pipeline beside it is the one it replaced, kept here as the yardstick.
#include <memory>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "manifest/Sha256.h"
#include "transfer/ContentWriter.h"

namespace {

// Size of the decoded content. It has to stay a multiple of 8, since noise() fills its string in
// whole 8-byte words.
constexpr std::size_t contentSize = 32 << 20;
constexpr std::size_t receiveBlock = 256 << 10;

// Lines of words with numbers: about 2.85:1 under raw DEFLATE, like the benchmark's text files.
std::string text() {
    // The fixed seed gives the same text on each run, so results can be compared.
    std::mt19937_64 random(7);
    std::vector<std::string> words(1024);
    for (auto& word : words)
        for (std::size_t i = 0, n = 2 + random() % 10; i < n; ++i)
            word += char('a' + random() % 26);
    std::string out;
    while (out.size() < contentSize) {
        // One 64-bit draw makes all the choices for a word. The low byte picks a number for 26
        // values of 256, about one in ten. Otherwise three separate bit ranges give three indices
        // and the smallest wins, which favours the front of the list: 700, 90 and 400 choose word
        // 90. The top byte ends the line for about one word in eight.
        const auto pick = random();
        out += (pick & 0xff) < 26
                   ? std::to_string((pick >> 8) % 100000)
                   : words[std::min({(pick >> 8) % 1024, (pick >> 24) % 1024, (pick >> 40) % 1024})];
        out += (pick >> 56) % 8 == 0 ? ".\n" : " ";
    }
    // The loop can overshoot by part of the last word, and the throughput figures count on the
    // exact size.
    out.resize(contentSize);
    return out;
}

std::string noise() {
    std::mt19937_64 random(8);
    std::string out(contentSize, '\0');
    for (std::size_t i = 0; i < out.size(); i += 8) {
        const auto word = random();
        __builtin_memcpy(out.data() + i, &word, 8);
    }
    return out;
}

// Compresses in a single call, which works because deflateBound sizes the output for the worst
// case. The window bits of -15 select raw DEFLATE with no zlib header or trailer, so the inflating
// side has to use the same setting.
std::string deflateRaw(const std::string& content) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(content.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = uInt(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The benchmarks that inflate share this one stream. It is made on first use, ahead of their
// timing loops, so compression is never timed.
const std::string& packedText() {
    static const std::string packed = deflateRaw(text());
    return packed;
}

// Truncates, so each iteration starts from an empty file.
int openScratch() {
    return ::open("/tmp/zirn-pipeline-bench.part", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// Repeats after a partial write until everything is out, and throws on failure.
void writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            throw std::runtime_error("write failed");
        data += n;
        size -= std::size_t(n);
    }
}

// Feeds the body to a new ContentWriter block by block, the last block being whatever remains.
// Opening and closing the file are part of the measured time.
void run(benchmark::State& state, const std::string& body, bool deflate) {
    for (auto _ : state) {
        const int fd = openScratch();
        ContentWriter writer(fd, deflate, {});
        for (std::size_t at = 0; at < body.size(); at += receiveBlock)
            writer.write(body.data() + at, std::min(receiveBlock, body.size() - at));
        // A true result from finish() means failure; the digest is read only after this call.
        if (writer.finish())
            state.SkipWithError("the content failed");
        benchmark::DoNotOptimize(writer.digestHex());
        ::close(fd);
    }
    // Counts decoded bytes, not those fed in, so the compressed and plain figures compare
    // directly.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(contentSize));
}

void PipelineCompressed(benchmark::State& state) {
    run(state, packedText(), true);
}
void PipelinePlain(benchmark::State& state) {
    static const std::string content = noise();
    run(state, content, false);
}

// The zlib inflate with its 64 KiB output buffer, SHA-256 and write: the launcher's earlier pipeline.
void PipelineCompressedZlib(benchmark::State& state) {
    const std::string& body = packedText();
    auto out = std::make_unique<unsigned char[]>(65536);
    for (auto _ : state) {
        const int fd = openScratch();
        z_stream z{};
        inflateInit2(&z, -15);
        Sha256 hasher;
        for (std::size_t at = 0; at < body.size(); at += receiveBlock) {
            // The cast only satisfies zlib's non-const field; inflate does not write to its input.
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + at));
            z.avail_in = uInt(std::min(receiveBlock, body.size() - at));
            // A full output buffer may mean more is pending for the same input, so inflate runs
            // again until it leaves room. At 2.85:1 a 256 KiB block yields about 730 KiB, or some
            // twelve rounds. What each round produced is 65536 less avail_out.
            do {
                z.next_out = out.get();
                z.avail_out = 65536;
                inflate(&z, Z_NO_FLUSH);
                hasher.update(out.get(), 65536 - z.avail_out);
                writeAll(fd, out.get(), 65536 - z.avail_out);
            } while (z.avail_out == 0);
        }
        inflateEnd(&z);
        benchmark::DoNotOptimize(hasher.finishHex());
        ::close(fd);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(contentSize));
}

// The stages apart, to see which one sets the pace.
void StageInflateIsal(benchmark::State& state) {
    const std::string& body = packedText();
    for (auto _ : state) {
        // Each iteration decodes the whole stream from its start, so the decoder's state has to be
        // new.
        Inflater inflater;
        for (std::size_t at = 0; at < body.size(); at += receiveBlock) {
            inflater.give(body.data() + at, std::min(receiveBlock, body.size() - at));
            std::span<const unsigned char> block;
            // Drains the output of one block before the next is given.
            while (inflater.next(block) == Inflater::Status::output)
                benchmark::DoNotOptimize(block.data());
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(contentSize));
}

void StageInflateZlib(benchmark::State& state) {
    const std::string& body = packedText();
    // One buffer is overwritten in every round, as nothing here hashes or stores the output.
    auto out = std::make_unique<unsigned char[]>(65536);
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, -15);
        for (std::size_t at = 0; at < body.size(); at += receiveBlock) {
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + at));
            z.avail_in = uInt(std::min(receiveBlock, body.size() - at));
            do {
                z.next_out = out.get();
                z.avail_out = 65536;
                inflate(&z, Z_NO_FLUSH);
                benchmark::DoNotOptimize(out.get());
            } while (z.avail_out == 0);
        }
        inflateEnd(&z);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(contentSize));
}

// Hashes the content in one update. SHA-256 does the same work for any bytes of a given length, so
// noise stands for text as well.
void StageSha256(benchmark::State& state) {
    static const std::string content = noise();
    for (auto _ : state) {
        Sha256 hasher;
        hasher.update(content);
        benchmark::DoNotOptimize(hasher.finishHex());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(contentSize));
}

// The times shown are for one pass over the whole 32 MiB.
BENCHMARK(PipelineCompressed)->Unit(benchmark::kMillisecond);
BENCHMARK(PipelineCompressedZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(PipelinePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(StageInflateIsal)->Unit(benchmark::kMillisecond);
BENCHMARK(StageInflateZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(StageSha256)->Unit(benchmark::kMillisecond);

} // namespace
