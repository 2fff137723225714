#pragma once

// Named moments of an update at which a crash test may stop the process the hard way: when the
// environment variable ZIRN_CRASH_AT names the moment, the process kills itself with SIGKILL there.
// Unset, it costs one comparison.
void crashPoint(const char* moment);
