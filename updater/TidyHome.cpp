#include "platform/FileIO.h"
#include "updater/Background.h"
#include "updater/HomeLock.h"
#include "updater/Leftovers.h"
#include "updater/SwapRecovery.h"
#include "updater/Updater.h"

namespace fs = std::filesystem;

// An update cut short by a crash may leave a swap half done, the old bundle moved aside, a bundle
// under construction and staging; an update may leave what it couldn't remove, and a bundle of an
// earlier build under another name. When the installed build turns out current, nothing will clear
// them, so the check does, unless another launcher holds the home.
QCoro::Task<> Updater::tidyHome(const Manifest& latest) {
    const std::vector<fs::path> leftovers = home_.leftovers(latest.app);
    if (std::none_of(leftovers.begin(), leftovers.end(), [](const fs::path& p) { return FileIO::exists(p); }))
        co_return;
    try {
        const std::optional<HomeLock> lock = HomeLock::tryAcquire(home_.root());
        if (!lock)
            co_return;
        QCoro::Task<> recovering = recoverInBackground(this, home_);
        co_await recovering;
        rereadRecord();
        if (installed() && installed()->build >= latest.build) {
            QCoro::Task<bool> clearing = inBackground<bool>(this, [home = home_, app = latest.app] {
                removeLeftover(home.staging(), true);
                removeLeftover(home.building(app), true);
                return true;
            });
            co_await clearing;
        }
    } catch (const std::exception&) {
        // Tidying is a courtesy; the game home stays usable without it.
    }
}
