#include "updater/CrashPoint.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

void crashPoint(const char* moment) {
    static const char* const crash = std::getenv("ZIRN_CRASH_AT");
    static const char* const stop = std::getenv("ZIRN_STOP_AT");
    static const char* const hold = std::getenv("ZIRN_HOLD_AT");
    if (crash && std::strcmp(crash, moment) == 0)
        std::raise(SIGKILL);
    if (stop && std::strcmp(stop, moment) == 0)
        std::raise(SIGSTOP);
    if (hold && std::strcmp(hold, moment) == 0) {
        static const char* const file = std::getenv("ZIRN_HOLD_FILE");
        if (!file)
            return;
        const int created = ::open(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (created < 0)
            return;
        ::close(created);
        while (::access(file, F_OK) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
