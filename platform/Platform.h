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

// Shows the URL in the user's browser; whether that worked is not reported.
void openURL(const std::string& url);

} // namespace Platform
