#include "updater/CrashPoint.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

void crashPoint(const char* moment) {
    static const char* const chosen = std::getenv("ZIRN_CRASH_AT");
    if (chosen && std::strcmp(chosen, moment) == 0)
        std::raise(SIGKILL);
}
