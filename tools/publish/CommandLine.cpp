/*
 * Turns zirn-publish's arguments into a Command and holds the usage text that help prints.
 * parseCommandLine finds the command by its first argument, split sorts the rest into options,
 * flags and positional arguments by that command's row in commandOptions, and a parse function
 * then checks what is required and converts the values into that command's own Options. Nothing
 * here opens a file or a tree, so a path or URL is passed on as typed. Any input it refuses
 * becomes a UsageError, and errors met after the command is known are tagged with it on the way
 * out. The tables are constants and no state is kept between calls.
 */
#include "tools/publish/CommandLine.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <map>
#include <set>

#include "platform/ByteSize.h"

namespace {

// The whole text must be the number: from_chars skips no spaces and takes no plus sign, and stops
// at the first character it can't use, so "12x" is refused because `end` falls short of the text's
// end. A number beyond 64 bits comes back as an error, and "-5" parses but fails the sign test.
std::int64_t parseNumber(const std::string& option, const std::string& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || text.empty())
        throw UsageError(option + " takes a whole number from 0 up, not \"" + text + "\".");
    return value;
}

// A chunk size, "65536", "256K", "4M" and the like, in bytes.
std::size_t parseChunkSize(const std::string& option, const std::string& text) {
    // Each size is judged alone; how minimum, average and maximum relate to each other isn't
    // looked at here.
    const std::optional<std::int64_t> size = parseByteSize(text);
    if (!size)
        throw UsageError(option + " takes a size such as 65536, 256K or 4M, not \"" + text + "\".");
    return std::size_t(*size);
}

// --threads N: at most 256; 0 is one per core.
unsigned parseThreads(const std::string& text) {
    // The limit is applied in 64 bits before the narrowing: 4294967297 becomes 256, where
    // narrowing first would wrap it to 1.
    return unsigned(std::min<std::int64_t>(parseNumber("--threads", text), 256));
}

// A number of days from 1 up.
std::int64_t parseDays(const std::string& option, const std::string& text) {
    // parseNumber refuses text that isn't a number, or a negative one, with its own message; the
    // range below is for what it lets through, such as 0 or 40000.
    const std::int64_t days = parseNumber(option, text);
    if (days < 1 || days > 36500)
        throw UsageError(option + " takes a number of days from 1 to 36500, not \"" + text + "\".");
    return days;
}

// A public key as keygen prints it: 44 characters of Base64 for 32 bytes.
std::string parsePublicKey(const std::string& text, const std::string& option = "--public-key") {
    // 32 bytes are ten groups of three and two bytes over, so eleven groups of four characters,
    // the last one ending in a single "="; "==" would mean 31 bytes. The length is tested first,
    // so `text.end() - 1` is valid by the time all_of runs. This checks the form alone and decodes
    // nothing.
    const bool base64 = text.size() == 44 && text.ends_with("=") && !text.ends_with("==") &&
                        std::all_of(text.begin(), text.end() - 1, [](char c) {
                            // The cast matters: isalnum is undefined for a negative value, which a
                            // byte above 127 is where char is signed.
                            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
                        });
    if (!base64)
        throw UsageError(option + " takes the 44 characters that \"zirn-publish keygen\" prints, not \"" +
                         text + "\".");
    return text;
}

// "help" has no entry, as parseCommandLine deals with it before looking here. A new command needs
// an entry here, rows in commandOptions and usages (both are read with at(), which throws when the
// row is absent), a case in parseArguments and a place in usageText's list.
const std::map<std::string, Command::Kind> commands = {
    {"keygen", Command::Kind::keygen},   {"release", Command::Kind::release},
    {"report", Command::Kind::report},   {"verify", Command::Kind::verify},
    {"prune", Command::Kind::prune},     {"rollback", Command::Kind::rollback},
    {"rollout", Command::Kind::rollout}, {"keys", Command::Kind::keys},
    {"refresh", Command::Kind::refresh}, {"repair", Command::Kind::repair}};

// The one option that may be given more than once, each time with another value.
const std::string repeatable = "--release-key";

// A command's arguments: options with a value, options without one (`flags`), and positional
// arguments. Each option may be given once.
struct Arguments {
    // Keyed by the option with its dashes, as in "--key". The text is unconverted; the parse
    // functions turn it into numbers, sizes or keys.
    std::map<std::string, std::string> values;
    std::vector<std::string> repeated; // the values of `repeatable`, in order
    std::set<std::string> flags;
    std::vector<std::string> positional;
    // When set, the other fields hold just what came before --help, so they must not be checked or
    // used.
    bool help = false;
};

// `valued` and `flags` decide how an argument is read: a valued option consumes the argument after
// it, a flag stands alone. What is required, and how many positional arguments are right, is left
// to the caller.
Arguments split(const std::string& command, const std::vector<std::string>& arguments,
                const std::set<std::string>& valued, const std::set<std::string>& flags) {
    Arguments result;
    std::set<std::string> seen;
    // Starts at 1 because arguments[0] is the command's name.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Help ends the reading at once, so mistakes after it go unnoticed while those before it
        // still throw: "release --help --bogus" gives help, "release --bogus --help" an error.
        // Directly after a valued option, "--help" is taken as that option's value.
        if (argument == "--help" || argument == "-h") {
            result.help = true;
            return result;
        }
        // A lone "-" counts as positional. Anything else that starts with a dash is looked up as
        // an option, "--" included, so a positional path with a leading dash has to be written
        // like "./-name".
        if (!argument.starts_with("-") || argument == "-") {
            result.positional.push_back(argument);
            continue;
        }
        // The whole argument is compared, so "--key=FILE" is unknown too; the value has to be the
        // next argument.
        if (!valued.contains(argument) && !flags.contains(argument))
            throw UsageError("Unknown option \"" + argument + "\" for " + command + ".");
        // Handled before `seen` is consulted, since a second occurrence would otherwise be refused
        // as given twice. Its values go to `repeated` and not to `values`, so a parse function has
        // to look for them there.
        if (argument == repeatable && valued.contains(argument)) {
            if (i + 1 >= arguments.size())
                throw UsageError(argument + " needs a value.");
            result.repeated.push_back(arguments[++i]);
            continue;
        }
        // insert tells whether the option was new. One set serves flags and valued options alike,
        // so a repeated flag is refused as well, even though it would change nothing.
        if (!seen.insert(argument).second)
            throw UsageError(argument + " is given twice; give it once.");
        if (flags.contains(argument)) {
            result.flags.insert(argument);
            continue;
        }
        if (i + 1 >= arguments.size())
            throw UsageError(argument + " needs a value.");
        // The next argument is the value whatever it looks like, so "--build -5" reaches
        // parseNumber and is refused there as a number, not here as an option. The increment keeps
        // the value from being read again as an argument of its own.
        result.values[argument] = arguments[++i];
    }
    return result;
}

// Options that weren't given keep the defaults of Publisher::Options; the flags at the end are the
// exception, as they are written either way.
void parseRelease(const Arguments& a, Publisher::Options& options) {
    // release names its server directory with --out, so unlike the commands that use serverOf it
    // has no positional argument. A stray word, such as the second half of an unquoted path with a
    // space, is caught here.
    if (!a.positional.empty())
        throw UsageError("Unexpected argument \"" + a.positional.front() + "\".");
    if (!a.values.contains("--key") || !a.values.contains("--app") || !a.values.contains("--build") ||
        !a.values.contains("--out"))
        throw UsageError("release needs --key, --app, --build and --out.");
    // The map yields the options in alphabetical order, not as typed, so no branch may rely on
    // another having run. split has already refused unknown names, which leaves no need for a
    // final else; an option added to commandOptions needs a branch here too, or its value would be
    // dropped silently.
    for (const auto& [option, value] : a.values) {
        if (option == "--key")
            options.key = value;
        else if (option == "--app")
            options.app = value;
        else if (option == "--build")
            options.build = parseNumber(option, value);
        else if (option == "--out")
            options.out = value;
        else if (option == "--notes")
            options.notes = value;
        else if (option == "--minimum-launcher")
            options.minimumLauncher = parseNumber(option, value);
        else if (option == "--date")
            options.date = value;
        else if (option == "--min-chunk")
            options.chunks.minimum = parseChunkSize(option, value);
        else if (option == "--avg-chunk")
            options.chunks.average = parseChunkSize(option, value);
        else if (option == "--max-chunk")
            options.chunks.maximum = parseChunkSize(option, value);
        else if (option == "--threads")
            options.threads = parseThreads(value);
        else if (option == "--expect-bundle-id")
            options.expectBundleId = value;
        else if (option == "--expires")
            options.expiresDays = parseDays(option, value);
        else if (option == "--patch-from-builds")
            options.patchFromBuilds = parseNumber(option, value);
        else if (option == "--channel")
            options.channel = value;
        else if (option == "--rollout")
            options.rolloutPercent = parseNumber(option, value);
    }
    // The flag is a spelling of "--patch-from-builds 0". Given with a count it would overwrite
    // that count, so the pair is refused rather than one of them winning unseen.
    if (a.flags.contains("--no-patches")) {
        if (a.values.contains("--patch-from-builds"))
            throw UsageError("--no-patches and --patch-from-builds can't be given together.");
        options.patchFromBuilds = 0;
    }
    // A pack size of 0 is how the publisher is told to make no packs; without the flag the default
    // size stays.
    if (a.flags.contains("--no-packs"))
        options.packBytes = 0;
    options.newKey = a.flags.contains("--new-key");
    options.trustExisting = a.flags.contains("--trust-existing");
    options.newBundleId = a.flags.contains("--new-bundle-id");
    options.allowExternalLinks = a.flags.contains("--allow-external-links");
}

// The one positional argument of report, verify, prune and rollback.
std::string serverOf(const std::string& command, const Arguments& a, const char* what) {
    // With no argument the message says what is wanted; with several it quotes the second, as the
    // first is taken for the server: "prune a b" complains of "b".
    if (a.positional.size() != 1)
        throw UsageError(a.positional.empty() ? command + " needs " + what + "."
                                              : "Unexpected argument \"" + a.positional[1] + "\".");
    return a.positional.front();
}

// Fills the same Options type as release, but in the Command's separate `repair` member, and sets
// Options::repair to tell the two uses apart. No build number is asked for or set.
void parseRepair(const Arguments& a, Publisher::Options& options) {
    options.out = serverOf("repair", a, "a server directory");
    // Once this test has passed, at() on these two can't throw. The other parse functions rely on
    // the same order: test for the required options first, then read them.
    if (!a.values.contains("--key") || !a.values.contains("--app"))
        throw UsageError("repair needs --key and --app: the release key and the live build's bundle.");
    options.key = a.values.at("--key");
    options.app = a.values.at("--app");
    if (a.values.contains("--threads"))
        options.threads = parseThreads(a.values.at("--threads"));
    options.trustExisting = a.flags.contains("--trust-existing");
    options.repair = true;
}

// --build, --date, --threads, --expires and --channel are optional, and each is written only when
// given, so the rollback itself can tell "not given" by the default left in its Options.
void parseRollback(const Arguments& a, Rollback::Options& options) {
    options.server = serverOf("rollback", a, "a server directory");
    if (!a.values.contains("--key") || !a.values.contains("--to"))
        throw UsageError("rollback needs --key and --to: the release key and the build to bring back.");
    options.key = a.values.at("--key");
    options.to = parseNumber("--to", a.values.at("--to"));
    if (a.values.contains("--build"))
        options.build = parseNumber("--build", a.values.at("--build"));
    if (a.values.contains("--date"))
        options.date = a.values.at("--date");
    if (a.values.contains("--threads"))
        options.threads = parseThreads(a.values.at("--threads"));
    if (a.values.contains("--expires"))
        options.expiresDays = parseDays("--expires", a.values.at("--expires"));
    if (a.values.contains("--channel"))
        options.channel = a.values.at("--channel");
}

void parseRollout(const Arguments& a, Rollout::Options& options) {
    options.server = serverOf("rollout", a, "a server directory");
    const bool halt = a.flags.contains("--halt");
    // Comparing the two for equality catches both mistakes at once: both given (true and true) and
    // neither given (false and false). Exactly one of --percent and --halt gets through.
    if (!a.values.contains("--key") || a.values.contains("--percent") == halt)
        throw UsageError("rollout needs --key and either --percent P or --halt.");
    options.key = a.values.at("--key");
    // A halt isn't recorded by a field of its own here: `percent` simply keeps the default from
    // Rollout::Options. Changing that default would change what --halt asks for.
    if (!halt)
        options.percent = parseNumber("--percent", a.values.at("--percent"));
    if (a.values.contains("--expires"))
        options.expiresDays = parseDays("--expires", a.values.at("--expires"));
}

void parseKeys(const Arguments& a, KeyRotation::Options& options) {
    options.server = serverOf("keys", a, "a server directory");
    // The release keys are looked for in `repeated`, where split puts them; a.values has no entry
    // for --release-key even when it was given.
    if (!a.values.contains("--root-key") || a.repeated.empty() || !a.values.contains("--expires"))
        throw UsageError("keys needs --root-key, one --release-key or more, and --expires DAYS.");
    options.rootKey = a.values.at("--root-key");
    // The keys keep the order they were typed in. The first malformed one throws, and the message
    // quotes it, so the user can tell which of several is meant.
    for (const std::string& key : a.repeated)
        options.releaseKeys.push_back(parsePublicKey(key, "--release-key"));
    options.days = parseDays("--expires", a.values.at("--expires"));
}

// --expires is required here, while for rollback and rollout it may be left out.
void parseRefresh(const Arguments& a, Refresh::Options& options) {
    options.server = serverOf("refresh", a, "a server directory");
    if (!a.values.contains("--key") || !a.values.contains("--expires"))
        throw UsageError("refresh needs --key and --expires DAYS.");
    options.key = a.values.at("--key");
    options.days = parseDays("--expires", a.values.at("--expires"));
}

// Both keys are optional and are checked for their form alone. The option's name is passed for the
// root key because parsePublicKey's messages otherwise speak of --public-key.
void parseVerify(const Arguments& a, Verifier::Options& options) {
    options.where = serverOf("verify", a, "a server directory or URL");
    if (a.values.contains("--public-key"))
        options.publicKey = parsePublicKey(a.values.at("--public-key"));
    if (a.values.contains("--root-key-public"))
        options.rootKeyPublic = parsePublicKey(a.values.at("--root-key-public"), "--root-key-public");
    if (a.values.contains("--threads"))
        options.threads = parseThreads(a.values.at("--threads"));
    options.all = a.flags.contains("--all");
}

void parsePrune(const Arguments& a, Pruner::Options& options) {
    options.server = serverOf("prune", a, "a server directory");
    // The count has no default because pruning deletes builds, so how many stay has to be said
    // outright. 0 is accepted and keeps no build for being before the live one.
    if (!a.values.contains("--keep"))
        throw UsageError("prune needs --keep N: how many builds before the live one stay installable "
                         "as updates.");
    options.keep = parseNumber("--keep", a.values.at("--keep"));
    options.dryRun = a.flags.contains("--dry-run");
}

// Each command's options: those that take a value, and those that don't.
const std::map<Command::Kind, std::pair<std::set<std::string>, std::set<std::string>>> commandOptions = {
    {Command::Kind::keygen, {{}, {"--root"}}},
    {Command::Kind::release,
     {{"--key", "--app", "--build", "--out", "--notes", "--minimum-launcher", "--date", "--min-chunk",
       "--avg-chunk", "--max-chunk", "--threads", "--expect-bundle-id", "--expires", "--patch-from-builds",
       "--channel", "--rollout"},
      {"--new-key", "--trust-existing", "--new-bundle-id", "--allow-external-links", "--no-patches",
       "--no-packs"}}},
    {Command::Kind::report, {{}, {}}},
    {Command::Kind::verify, {{"--public-key", "--root-key-public", "--threads"}, {"--all"}}},
    {Command::Kind::prune, {{"--keep"}, {"--dry-run"}}},
    {Command::Kind::rollback,
     {{"--key", "--to", "--build", "--date", "--threads", "--expires", "--channel"}, {}}},
    {Command::Kind::rollout, {{"--key", "--percent", "--expires"}, {"--halt"}}},
    {Command::Kind::keys, {{"--root-key", "--release-key", "--expires"}, {}}},
    {Command::Kind::refresh, {{"--key", "--expires"}, {}}},
    {Command::Kind::repair, {{"--key", "--app", "--threads"}, {"--trust-existing"}}},
};

// The arguments after the command's name, into `command`.
void parseArguments(const std::string& name, Command::Kind kind, const std::vector<std::string>& arguments,
                    Command& command) {
    // at() would throw for Kind::help, which has no row; it can't arrive here because the kind
    // comes from `commands`.
    const auto& [valued, flags] = commandOptions.at(kind);
    const Arguments a = split(name, arguments, valued, flags);
    // Tested before anything is required, so "release --help" works without --key and the rest.
    // `command.kind` is left at help, and helpFor narrows the usage to this command.
    if (a.help) {
        command.helpFor = kind;
        return;
    }
    command.kind = kind;
    // Each case fills just the members of its own command and leaves the others at their defaults,
    // so a caller should read those that belong to `kind`. There is no default case, which lets
    // the compiler warn when a new Kind has none here.
    switch (kind) {
    case Command::Kind::help:
        break;
    case Command::Kind::keygen:
        // The key file is positional, so both no file and a second one end here, with one message
        // that fits either.
        if (a.positional.size() != 1)
            throw UsageError("keygen takes one argument: the file for the new key.");
        command.keyFile = a.positional.front();
        command.rootKey = a.flags.contains("--root");
        break;
    case Command::Kind::release:
        parseRelease(a, command.release);
        break;
    case Command::Kind::report:
        command.server = serverOf(name, a, "a server directory");
        break;
    case Command::Kind::verify:
        parseVerify(a, command.verify);
        break;
    case Command::Kind::prune:
        parsePrune(a, command.prune);
        break;
    case Command::Kind::rollback:
        parseRollback(a, command.rollback);
        break;
    case Command::Kind::rollout:
        parseRollout(a, command.rollout);
        break;
    case Command::Kind::keys:
        parseKeys(a, command.keys);
        break;
    case Command::Kind::refresh:
        parseRefresh(a, command.refresh);
        break;
    case Command::Kind::repair:
        parseRepair(a, command.repair);
        break;
    }
}

} // namespace

// Handles what comes before any command is known: no arguments, help in its three spellings, and
// the lookup of the name. The rest is left to parseArguments, inside a try block that adds the
// command to its errors.
Command parseCommandLine(const std::vector<std::string>& arguments) {
    Command command;
    if (arguments.empty())
        throw UsageError(
            "Give a command, one of those below; \"zirn-publish help COMMAND\" tells more of it.");
    // A fresh Command already means help for every command: its kind is help and helpFor is empty.
    if (arguments[0] == "--help" || arguments[0] == "-h")
        return command;
    if (arguments[0] == "help") {
        if (arguments.size() > 1) {
            // "help release" gives the same result as "release --help". Words after the command's
            // name are ignored, and "help help" is an unknown command, as the table has no such
            // entry.
            const auto it = commands.find(arguments[1]);
            if (it == commands.end())
                throw UsageError("Unknown command \"" + arguments[1] + "\".");
            command.helpFor = it->second;
        }
        return command;
    }
    const auto it = commands.find(arguments[0]);
    // Thrown outside the try block below, so the error names no command and the usage of all of
    // them follows it.
    if (it == commands.end())
        throw UsageError("Unknown command \"" + arguments[0] + "\".");
    const std::string& name = it->first;
    const Command::Kind kind = it->second;

    try {
        parseArguments(name, kind, arguments, command);
    } catch (UsageError& e) {
        // The parse functions throw without naming a command, so it is filled in here, in one
        // place. Catching by reference and rethrowing with a bare throw passes on the same object;
        // a copy would lose the change.
        e.command = kind;
        throw;
    }
    return command;
}

namespace {

// Each command's usage, as help prints it.
const std::map<Command::Kind, std::string> usages = {
    {Command::Kind::keygen,
     "  zirn-publish keygen [--root] KEYFILE\n"
     "      Creates an Ed25519 release key (PKCS#8 PEM, mode 0600) and prints its public key,\n"
     "      the value of ZIRN_PUBLIC_KEY when the launcher is built. --root: a root key instead,\n"
     "      which signs only the lists of release keys (keys); its public key is the value of\n"
     "      ZIRN_ROOT_KEY. Keep a root key offline and never release with it.\n"},
    {Command::Kind::release,
     "  zirn-publish release --key KEYFILE --app PATH/ZIRN.app --build N --out SERVERDIR\n"
     "                       [--notes NOTES.md] [--minimum-launcher N] [--date TEXT]\n"
     "                       [--expect-bundle-id ID] [--new-key] [--new-bundle-id]\n"
     "                       [--allow-external-links] [--trust-existing] [--expires DAYS]\n"
     "                       [--min-chunk SIZE] [--avg-chunk SIZE] [--max-chunk SIZE] [--threads N]\n"
     "                       [--patch-from-builds K | --no-patches] [--no-packs]\n"
     "                       [--channel NAME | --rollout P]\n"
     "      Publishes the bundle as build N: objects into SERVERDIR/mac/files, the manifest into\n"
     "      the history (SERVERDIR/mac/builds), then SERVERDIR/mac/latest.json and its signature,\n"
     "      and reports what players download. SERVERDIR is the server root, never its mac folder\n"
     "      or a folder inside the tree. Refuses a build number that is live with other content or\n"
     "      lower than the live one, a key other than the live build's (unless --new-key), a\n"
     "      CFBundleIdentifier other than the live build's (unless --new-bundle-id), a symbolic\n"
     "      link whose target is absolute or leads out of the bundle (unless\n"
     "      --allow-external-links, which warns of each), and a bundle macOS couldn't start, or\n"
     "      whose name doesn't end in .app. Chunk sizes default to 256K, 1M and 4M.\n"
     "      An object already in SERVERDIR is reused only once it checks as verify checks it;\n"
     "      one missing or damaged is written again, also when build N is live with this content.\n"
     "      --trust-existing checks only their sizes, for a tree you verify by other means.\n"
     "      --expires DAYS: the manifest expires that many days from now (launchers built with a\n"
     "      root key require it). Without it, over a live build that expires, the new build is\n"
     "      given the days the live build was given, as the history records them.\n"
     "      Patches: for each file the live build or the K-1 builds before it (K defaults to 3)\n"
     "      hold with other content at the same path, a binary patch to the new file, kept when it\n"
     "      is smaller than the objects a player with that build would fetch for it. --no-patches\n"
     "      makes none.\n"
     "      Packs: the build's objects of less than 256 KiB on the server are also stored together\n"
     "      in packs of about 4 MiB, in the order of their files, which a first install fetches in\n"
     "      one request each instead of one per object. --no-packs makes none.\n"
     "      --channel NAME: publishes to the channel NAME (1 to 32 letters, digits and '-', such as\n"
     "      beta) instead: SERVERDIR/mac/channels/NAME/latest.json, compared with the channel's\n"
     "      build as a release is with the live one; the live build stays as it is. Refuses a\n"
     "      number the history holds with other content.\n"
     "      --rollout P: build N goes to P % of players first (1 to 99): the live build stays live\n"
     "      for the others, its manifest announcing N; widen, halt or complete it with rollout. A\n"
     "      release must be above a rollout's build, and without --rollout it ends the rollout.\n"},
    {Command::Kind::report,
     "  zirn-publish report SERVERDIR\n"
     "      What players download to reach the live build: from each of the newest earlier\n"
     "      builds in the history, and for a first install; then which builds players get: the\n"
     "      live one, a staged rollout's and its share, and each channel's.\n"},
    {Command::Kind::verify,
     "  zirn-publish verify SERVERDIR|URL [--public-key KEY] [--root-key-public KEY] [--all]\n"
     "                      [--threads N]\n"
     "      Checks the tree as launchers meet it: the live manifest's signature (against KEY, the\n"
     "      44 characters keygen prints, or else the key the tree records), that a key of the list\n"
     "      of release keys (mac/keys.json, when there is one) signed it, and that every object\n"
     "      of the live build (--all: of every build in the history) is there, has its size,\n"
     "      inflates and hashes to its name. Exit status 0 when intact, 1 with one line a problem,\n"
     "      and the repair command that rewrites the live build's objects when any is damaged. A\n"
     "      URL that serves no history (mac/builds) needs --public-key. With --root-key-public, also\n"
     "      the list's own signature (not checked without it) and that the live manifest names an\n"
     "      expiry; tells when the list or the live manifest expires within 7 days. Checks each\n"
     "      channel's manifest (in a directory) and a staged rollout's build as the live one: its\n"
     "      manifest's digest as announced, and its objects.\n"},
    {Command::Kind::prune,
     "  zirn-publish prune SERVERDIR --keep N [--dry-run]\n"
     "      Keeps the live build, each channel's build, a staged rollout's build and the N newest\n"
     "      builds before the live one; removes the others from the history and every object none\n"
     "      of the kept builds uses. Objects newer than the live manifest stay (a release may\n"
     "      still need them). --dry-run only tells what it would do.\n"},
    {Command::Kind::rollback,
     "  zirn-publish rollback SERVERDIR --key KEYFILE --to N [--build M] [--date TEXT]\n"
     "                        [--threads N] [--expires DAYS]\n"
     "      Brings build N back when a later release went wrong: publishes N's content from the\n"
     "      history as the new build M (by default the live build + 1), with N's release notes,\n"
     "      signed with KEYFILE, so that launchers update to it, fetching only what differs. When\n"
     "      the live build expires, the new one expires as many days after now as the live build\n"
     "      was given, unless --expires says otherwise. Refuses when N isn't an earlier build in\n"
     "      the history, its recorded manifest doesn't verify, or any of its objects is missing or\n"
     "      damaged; then republish N's bundle with release.\n"
     "      During a staged rollout, M must be above the rollout's build, N may be the live build\n"
     "      (for the players who took the rollout's), and the rollback ends the rollout.\n"
     "      --channel NAME: the same for the channel's build, M being a number the history\n"
     "      doesn't hold.\n"},
    {Command::Kind::rollout,
     "  zirn-publish rollout SERVERDIR --key KEYFILE (--percent P | --halt) [--expires DAYS]\n"
     "      Changes the staged rollout the live manifest announces (release --rollout): --percent P\n"
     "      (1 to 99) offers its build to P % of players, widening, narrowing or resuming it;\n"
     "      --percent 100 makes it the live build for every player, from its manifest in the\n"
     "      history; --halt offers it to no new player (those who have it keep it; a rollback then\n"
     "      moves them on). The live manifest is signed again with KEYFILE, expiring as refresh\n"
     "      makes it: DAYS from now, else as many days as the live build was given. Refuses a\n"
     "      tree whose live manifest announces no rollout.\n"},
    {Command::Kind::keys,
     "  zirn-publish keys SERVERDIR --root-key ROOTKEYFILE --release-key KEY [--release-key KEY...]\n"
     "                    --expires DAYS\n"
     "      Publishes the next list of release keys (mac/keys.json, its version one higher) signed\n"
     "      with the root key, for launchers built with ZIRN_ROOT_KEY: from then on they take only\n"
     "      manifests signed by a listed key. Refuses a list that leaves out the key of the live\n"
     "      build or of a channel's build.\n"},
    {Command::Kind::refresh,
     "  zirn-publish refresh SERVERDIR --key KEYFILE --expires DAYS\n"
     "      Signs the live manifest again, the same build (and the staged rollout it announces),\n"
     "      expiring DAYS days from now; every channel's manifest too.\n"},
    {Command::Kind::repair,
     "  zirn-publish repair SERVERDIR --key KEYFILE --app PATH/ZIRN.app [--trust-existing]\n"
     "                      [--threads N]\n"
     "      Writes the live build's missing or damaged objects again from its bundle, which must\n"
     "      hold the live build's content (after a rollback: the bundle of the build brought\n"
     "      back). Changes nothing live: the manifest, its notes and signature stay as they are.\n"
     "      KEYFILE must be the key that signed the live build.\n"},
};

} // namespace

std::string usageText(std::optional<Command::Kind> command) {
    std::string text = "Usage:\n";
    // The order is written out because walking the map would follow the enum, which puts repair
    // last; here it comes after rollout, before keys and refresh. A kind absent from this list
    // would be missing from the help without any error.
    for (const Command::Kind kind :
         {Command::Kind::keygen, Command::Kind::release, Command::Kind::report, Command::Kind::verify,
          Command::Kind::prune, Command::Kind::rollback, Command::Kind::rollout, Command::Kind::repair,
          Command::Kind::keys, Command::Kind::refresh})
        if (!command || *command == kind)
            text += usages.at(kind);
    return text;
}
