#include "updater/DownloadPlan.h"

DownloadPlan planDownload(const Manifest& latest, const OldBuild& old,
                          const std::function<bool(const std::string&)>& staged) {
    return DownloadPlan::of(latest, old, staged);
}
