#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// What the launcher asks of the desktop: running applications, starting the game, the browser.
namespace Platform {

// Whether an application with this bundle identifier is running now.
bool isApplicationRunning(const std::string& bundleId);

// Starts the application bundle detached from the launcher. `done` is called once, on a thread
// of the platform's choosing, with no text on success or the error's description.
void openApplication(const std::filesystem::path& bundle,
                     std::function<void(std::optional<std::string>)> done);

// Why a URL wasn't shown.
struct URLFailure {
    // Nothing on this system is set to open addresses of its kind (no browser, for a web address).
    bool noHandler = false;
    // Otherwise the system's description of what went wrong.
    std::string description;
};

// Shows the URL in the user's browser. `done` is called once, on the calling thread (at once, or
// later from its event loop), with nothing once the browser has it or with why it couldn't.
void openURL(const std::string& url, std::function<void(std::optional<URLFailure>)> done);

} // namespace Platform
