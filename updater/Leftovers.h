#pragma once

#include <filesystem>
#include <string>

#include "updater/GameHome.h"

// What updates leave behind in the game home, and its removal, never silent: what a run can't
// remove is told in the log and left to the next run.
//
// A bundle installed under a name that a later build no longer uses (its manifest's "app" changed)
// stays where it is, beside the new bundle: it is no longer the launcher's to remove. What an
// unfinished update left under that name + ".new" is the launcher's own, though: the name goes to
// the home's list of leftovers ("leftovers.txt") before the swap is recorded, so that a crash at
// any point, or a folder that can't be removed at once, leaves it to a later run.

// Adds `app` to the list (written durably) unless it is there. With the home locked, before the
// new build's pending record is begun.
void noteLeftover(const GameHome& home, const std::string& app);

// Removes what an unfinished update left under each listed name + ".new", unless the record names
// that bundle; the bundle itself stays. The list keeps what stays, and goes once empty. Nothing is
// removed while the record can't be read. With the home locked and no swap pending; `earlier` as
// for removeLeftover.
void removeLeftovers(const GameHome& home, bool earlier);

// Removes `entry`, one of the launcher's own in the game home; what stays is told in the log. An
// entry that an `earlier` run left behind is told in the log once it is gone, too.
void removeLeftover(const std::filesystem::path& entry, bool earlier = false);
