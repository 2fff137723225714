#pragma once

// Named moments of an update at which a test may stop the process the hard way: when the
// environment variable ZIRN_CRASH_AT names the moment, the process kills itself with SIGKILL there;
// when ZIRN_STOP_AT names it, it stops (SIGSTOP) there, frozen as it is until it is continued or
// killed. Unset, it costs two comparisons.
void crashPoint(const char* moment);
