#pragma once

// The window application: one fixed window with the launcher view, one updater for the life of the
// process, one check when the view is first shown. Returns when the application quits.
namespace LauncherApp {
int run(int argc, char** argv);
}
