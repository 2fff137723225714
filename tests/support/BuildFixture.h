#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestServer.h"
#include "manifest/Manifest.h"

// A small game build for tests: describe its files, get its manifest and server objects.
struct BuildFixture {
    struct FileSpec {
        std::string path;
        std::string content;
        bool executable = false;
        std::vector<std::size_t> chunkSizes; // empty: travels whole; else sizes of leading pieces,
                                             // the rest of the content is the last piece
        bool deflate = false;
        bool chunked = false; // with empty chunkSizes: one piece holding everything (or none if empty)
    };

    std::int64_t build = 1;
    std::string app = "ZIRN.app";
    std::vector<std::string> directories;
    std::vector<FileSpec> files;
    std::vector<Manifest::Link> links;

    Manifest manifest() const;
    // Server path ("/mac/files/<sha>[.z]") → bytes on the wire.
    std::map<std::string, std::string> objects() const;
    // Digest → content of every object (whole files and pieces), as staging holds them.
    std::map<std::string, std::string> contents() const;
    // Publishes manifest, signature and objects.
    void publish(TestServer& server) const;
};

std::string rawDeflate(const std::string& content);
// `n` bytes that don't compress, the same for the same seed.
std::string seededBytes(std::size_t n, unsigned seed);
// A patch from `base` to `target` as zirn-publish makes one: a zstd frame with `base` as its
// reference.
std::string zstdPatch(const std::string& base, const std::string& target);
// The content as a gzip file, as a web server sends it with "Content-Encoding: gzip".
std::string gzipped(const std::string& content);

// Every directory, file (content and mode) and link below `root`, as comparable text lines.
std::vector<std::string> describeTree(const std::filesystem::path& root);
// What the tree of `manifest` must look like.
std::vector<std::string> expectedTree(const BuildFixture& build);
