#pragma once

#include "updater/GameHome.h"

// Finishes or undoes a swap that a crash interrupted, so that the record again describes the
// bundle in place; removes a leftover "previous.app" unless it is the only copy of the recorded
// build. Call with the home locked.
void recoverInterruptedSwap(const GameHome& home);
