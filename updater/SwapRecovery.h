#pragma once

#include <filesystem>
#include <optional>

#include <QObject>
#include <qcoro/qcorotask.h>

#include "manifest/Manifest.h"
#include "updater/GameHome.h"

// What a crash left of a swap: the new build's pending record, and where its bundle is now.
struct InterruptedSwap {
    Manifest next;
    std::filesystem::path bundle; // "<app>.new", or already at `app`
};

// The swap that the pending record names, if there is one. A pending record that can't be read,
// or whose bundle is nowhere, is removed.
std::optional<InterruptedSwap> findInterruptedSwap(const GameHome& home);

// Ends it as the assembly would have: the new bundle at `app`, the pending record committed.
void finishSwap(const GameHome& home, const InterruptedSwap& swap);

// Takes it back: the new bundle back at "<app>.new" (where the next update takes what is intact in
// it), the bundle moved aside back at `app`, and the pending record gone.
void undoSwap(const GameHome& home, const InterruptedSwap& swap);

// Finishes a swap that a crash interrupted when its bundle verifies against the pending record by
// content, and otherwise undoes it, so that the record again describes the bundle in place: a
// pending record promises a bundle on the disk, but a file system that lost data anyway, or a
// launcher that wrote the record beside its bundle, can break that promise. Then removes a leftover
// "previous.app" unless it is the only copy of the recorded build, and the bundles of earlier
// builds under other names (updater/Leftovers.h). Hashes the bundle, so call it off the interface
// thread, with the home locked.
void recoverInterruptedSwap(const GameHome& home);

// recoverInterruptedSwap on a thread of its own, while the interface thread waits through `context`.
QCoro::Task<> recoverInBackground(QObject* context, const GameHome& home);
