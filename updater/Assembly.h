#pragma once

#include <filesystem>

#include "manifest/Manifest.h"
#include "updater/GameHome.h"
#include "updater/OldBuild.h"

// Builds the new bundle beside the installed one (as the bundle name + ".new") from the installed
// build, staged objects and chunks; then swaps it in through "previous.app", records the manifest
// as "installed.json" and clears "previous.app" and staging. Throws on the first failing step;
// nothing is rolled back, and the installed bundle is untouched until the new one is complete.
void assembleBuild(const Manifest& manifest, const GameHome& home, const OldBuild& old);
