#pragma once

#include <functional>
#include <string>

#include "manifest/Manifest.h"
#include "manifest/UpdatePlan.h"
#include "updater/OldBuild.h"

// The launcher's plan (DownloadPlan::of): what neither the installed build on disk nor staging
// supplies. `staged` tells whether staging holds the complete object of a digest.
DownloadPlan planDownload(const Manifest& latest, const OldBuild& old,
                          const std::function<bool(const std::string& sha256)>& staged);
