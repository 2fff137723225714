#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/publish/KeyRotation.h"
#include "tools/publish/Pruner.h"
#include "tools/publish/PublishError.h"
#include "tools/publish/Publisher.h"
#include "tools/publish/Refresh.h"
#include "tools/publish/Rollback.h"
#include "tools/publish/Rollout.h"
#include "tools/publish/Verifier.h"

// What the command line asks zirn-publish to do.
struct Command {
    enum class Kind {
        help,
        keygen,
        release,
        report,
        verify,
        prune,
        rollback,
        rollout,
        keys,
        refresh,
        repair
    };
    Kind kind = Kind::help;
    std::optional<Kind> helpFor;   // help: the command whose usage to print, else all
    std::filesystem::path keyFile; // keygen
    bool rootKey = false;          // keygen: a root key, for ZIRN_ROOT_KEY
    Publisher::Options release;    // release
    Publisher::Options repair;     // repair (Options::repair set)
    std::string server;            // report: SERVERDIR
    Verifier::Options verify;      // verify
    Pruner::Options prune;         // prune
    Rollback::Options rollback;    // rollback
    Rollout::Options rollout;      // rollout
    KeyRotation::Options keys;     // keys
    Refresh::Options refresh;      // refresh
};

// A command line that can't be understood; the usage of the command it names (of every command
// when it names none) follows its message.
class UsageError : public PublishError {
public:
    explicit UsageError(const std::string& message, std::optional<Command::Kind> command = std::nullopt)
        : PublishError(message), command(command) {}
    std::optional<Command::Kind> command;
};

// Arguments without the program name. Throws UsageError.
Command parseCommandLine(const std::vector<std::string>& arguments);
// The usage of every command, or of one.
std::string usageText(std::optional<Command::Kind> command = std::nullopt);
