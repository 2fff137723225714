#pragma once

// Named moments of an update at which a test may stop the process the hard way: when the
// environment variable ZIRN_CRASH_AT names the moment, the process kills itself with SIGKILL there;
// when ZIRN_STOP_AT names it, it stops (SIGSTOP) there, frozen as it is until it is continued or
// killed. When ZIRN_HOLD_AT names it, only the thread that reaches it waits there: it creates the
// file ZIRN_HOLD_FILE and goes on once that file has been removed, while the rest of the process
// runs on (a test sees what the window does meanwhile). Unset, it costs three comparisons.
void crashPoint(const char* moment);
