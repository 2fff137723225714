#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "manifest/Manifest.h"

// What a game bundle on disk holds, in a fixed order (names sorted byte-wise, each directory's
// entries right after it): its directories, regular files and symbolic links.
struct Bundle {
    struct File {
        std::string path; // relative to the bundle, "/"-separated
        bool executable = false;
    };

    std::filesystem::path root;
    std::string app; // the bundle's directory name
    std::vector<std::string> directories;
    std::vector<File> files;
    std::vector<Manifest::Link> links;

    // Throws PublishError for anything a launcher could not install as it is: an entry that is
    // neither directory, regular file nor symbolic link, a name that is not UTF-8, or a bundle
    // name the launcher keeps for itself; Refusal for a name that doesn't end in ".app", which
    // macOS wouldn't start.
    static Bundle scan(const std::filesystem::path& app);

    // The symbolic links whose target is absolute or leads above the bundle's folder, followed
    // as macOS follows it: from the link's own folder, through the bundle's other links. On a
    // player's Mac such a link reaches whatever is there, or nothing.
    std::vector<Manifest::Link> externalLinks() const;

    // The bytes of all its files, as they are now.
    std::int64_t bytes() const;

    // What macOS needs to start the bundle, from Contents/Info.plist.
    struct Identity {
        std::string identifier; // CFBundleIdentifier
        std::string executable; // CFBundleExecutable, a file in Contents/MacOS
    };
    // Throws Refusal when Contents/Info.plist is missing or unreadable, lacks either key, or the
    // executable it names is missing or not executable.
    Identity identity() const;

    // The string values at the top of an Info.plist's bytes, XML or binary; throws PublishError
    // when they are neither.
    static std::map<std::string, std::string> properties(const std::string& bytes);
};
