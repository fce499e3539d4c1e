#pragma once

// change-file status [ENTRY]: each registered entry (or the one named, a
// desktop file name or its path), whether it is blocked now, the reasons
// recorded for it, and the execution guard's lines for it. Only reads, so
// any user may run it.
int showStatus(const char *entry);
