// zirn-publish: the studio's release tool. Creates release keys and publishes game bundles in the
// layout the launcher installs from.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/publish/CommandLine.h"
#include "tools/publish/Publisher.h"
#include "tools/publish/ReleaseKey.h"
#include "tools/publish/TerminalProgress.h"

namespace {

std::string megabytes(std::int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / (1024.0 * 1024.0));
    return text;
}

int keygen(const Command& command) {
    const ReleaseKey key = ReleaseKey::generate(command.keyFile);
    std::printf("%s\n", key.publicKeyBase64().c_str());
    std::fprintf(stderr,
                 "Created %s. Keep it secret and out of version control.\n"
                 "Build the launcher with -DZIRN_PUBLIC_KEY=%s\n",
                 command.keyFile.c_str(), key.publicKeyBase64().c_str());
    return 0;
}

int release(const Command& command) {
    Publisher::Progress progress;
    Publisher::Result result;
    {
        TerminalProgress display(progress);
        result = Publisher::release(command.release, &progress);
    }
    const Manifest& m = result.manifest;
    std::printf("Published build %lld of %s to %s\n", static_cast<long long>(m.build), m.app.c_str(),
                (command.release.out / "mac").c_str());
    std::printf("  %zu files, %zu directories, %zu links: %s, %lld objects, %s to download\n", m.files.size(),
                m.directories.size(), m.links.size(), megabytes(m.size).c_str(),
                static_cast<long long>(result.objects), megabytes(m.download).c_str());
    std::printf("  %lld new objects written (%s); %lld already on the server\n",
                static_cast<long long>(result.objectsWritten), megabytes(result.bytesWritten).c_str(),
                static_cast<long long>(result.objects - result.objectsWritten));
    std::printf("  signed by the release key %s\n", result.publicKey.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Command command = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        switch (command.kind) {
        case Command::Kind::help:
            std::fputs(usageText().c_str(), stdout);
            return 0;
        case Command::Kind::keygen:
            return keygen(command);
        case Command::Kind::release:
            return release(command);
        }
    } catch (const UsageError& e) {
        std::fprintf(stderr, "zirn-publish: %s\n\n%s", e.what(), usageText().c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zirn-publish: %s\n", e.what());
        return 1;
    }
    return 1;
}
