#include "tools/publish/CommandLine.h"

#include <cctype>
#include <charconv>
#include <limits>
#include <map>

namespace {

std::int64_t parseNumber(const std::string& option, const std::string& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || text.empty())
        throw UsageError(option + " takes a whole number from 0 up, not \"" + text + "\".");
    return value;
}

Publisher::Options parseRelease(const std::vector<std::string>& arguments) {
    Publisher::Options options;
    bool haveKey = false, haveApp = false, haveBuild = false, haveOut = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (i + 1 >= arguments.size())
            throw UsageError(option.starts_with("--") ? option + " needs a value."
                                                      : "Unexpected argument \"" + option + "\".");
        const std::string& value = arguments[++i];
        if (option == "--key") {
            options.key = value;
            haveKey = true;
        } else if (option == "--app") {
            options.app = value;
            haveApp = true;
        } else if (option == "--build") {
            options.build = parseNumber(option, value);
            haveBuild = true;
        } else if (option == "--out") {
            options.out = value;
            haveOut = true;
        } else if (option == "--notes") {
            options.notes = value;
        } else if (option == "--minimum-launcher") {
            options.minimumLauncher = parseNumber(option, value);
        } else if (option == "--date") {
            options.date = value;
        } else if (option == "--min-chunk") {
            options.chunks.minimum = parseByteSize(option, value);
        } else if (option == "--avg-chunk") {
            options.chunks.average = parseByteSize(option, value);
        } else if (option == "--max-chunk") {
            options.chunks.maximum = parseByteSize(option, value);
        } else if (option == "--threads") {
            options.threads = unsigned(std::min<std::int64_t>(parseNumber(option, value), 256));
        } else {
            throw UsageError("Unknown option \"" + option + "\".");
        }
    }
    if (!haveKey || !haveApp || !haveBuild || !haveOut)
        throw UsageError("release needs --key, --app, --build and --out.");
    return options;
}

} // namespace

std::size_t parseByteSize(const std::string& option, const std::string& text) {
    static const std::map<std::string, std::size_t> units = {
        {"", 1}, {"K", 1024}, {"KiB", 1024}, {"M", 1024 * 1024}, {"MiB", 1024 * 1024}};
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
        ++digits;
    const auto unit = units.find(text.substr(digits));
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + digits, value);
    if (digits == 0 || unit == units.end() || error != std::errc() || end != text.data() + digits ||
        value > std::numeric_limits<std::size_t>::max() / unit->second)
        throw UsageError(option + " takes a size such as 65536, 256K or 4M, not \"" + text + "\".");
    return value * unit->second;
}

Command parseCommandLine(const std::vector<std::string>& arguments) {
    Command command;
    if (arguments.empty() || arguments[0] == "help" || arguments[0] == "--help" || arguments[0] == "-h")
        return command;
    if (arguments[0] == "keygen") {
        if (arguments.size() != 2 || arguments[1].starts_with("-"))
            throw UsageError("keygen takes one argument: the file for the new key.");
        command.kind = Command::Kind::keygen;
        command.keyFile = arguments[1];
        return command;
    }
    if (arguments[0] == "release") {
        command.kind = Command::Kind::release;
        command.release = parseRelease(arguments);
        return command;
    }
    throw UsageError("Unknown command \"" + arguments[0] + "\".");
}

std::string usageText() {
    return "Usage:\n"
           "  zirn-publish keygen KEYFILE\n"
           "      Creates an Ed25519 release key (PKCS#8 PEM, mode 0600) and prints its public key,\n"
           "      the value of ZIRN_PUBLIC_KEY when the launcher is built.\n"
           "  zirn-publish release --key KEYFILE --app PATH/ZIRN.app --build N --out SERVERDIR\n"
           "                       [--notes NOTES.md] [--minimum-launcher N] [--date TEXT]\n"
           "                       [--min-chunk SIZE] [--avg-chunk SIZE] [--max-chunk SIZE] [--threads N]\n"
           "      Publishes the bundle as build N: objects into SERVERDIR/mac/files, then\n"
           "      SERVERDIR/mac/latest.json and its signature. Chunk sizes default to 256K, 1M and 4M.\n";
}
