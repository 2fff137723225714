#include "updater/CrashPoint.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

void crashPoint(const char* moment) {
    static const char* const crash = std::getenv("ZIRN_CRASH_AT");
    static const char* const stop = std::getenv("ZIRN_STOP_AT");
    if (crash && std::strcmp(crash, moment) == 0)
        std::raise(SIGKILL);
    if (stop && std::strcmp(stop, moment) == 0)
        std::raise(SIGSTOP);
}
