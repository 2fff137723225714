// Temporary: the window and snapshot modes arrive with the interface.
#include <cstdio>
#include <cstdlib>

#include "main/LauncherApp.h"
#include "main/Snapshot.h"

int LauncherApp::run(int, char**) {
    std::fputs("The window mode is not built yet; use --headless.\n", stderr);
    return 1;
}

void Snapshot::run(int, char**, const std::string&, const std::string&) {
    std::fputs("The snapshot mode is not built yet.\n", stderr);
    std::exit(0);
}
