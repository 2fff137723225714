#pragma once

#include <cstddef>
#include <functional>
#include <vector>

// The threads of a step that keeps the processor busy (hashing, compressing, placing files, asking
// for attributes, removing folders): `asked` when given (zirn-publish's --threads), else one per
// core and never fewer than two.
unsigned coreThreads(unsigned asked = 0);

// Calls `each(i, thread)` for every i below `count`, on `threads` threads taking the next index in
// turn (the calling thread is thread 0; `thread` lets a caller keep a buffer per thread). After an
// exception no call starts; once all have ended, the exception of the lowest index is rethrown, as
// if the calls had been made one by one.
void forEachInParallel(std::size_t count, unsigned threads,
                       const std::function<void(std::size_t index, unsigned thread)>& each);

// The same for indices gathered in groups: a thread takes the next whole group and makes its calls
// in the group's order, so that no two threads work on one group at once. After an exception at
// index i no call for an index above i starts; once all have ended, the exception of the lowest
// index is rethrown, the one that the calls made one by one in index order would have met first.
void forEachGroupInParallel(const std::vector<std::vector<std::size_t>>& groups, unsigned threads,
                            const std::function<void(std::size_t index, unsigned thread)>& each);
