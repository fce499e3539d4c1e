#pragma once

#include <string>

#include <sys/types.h>

struct sd_bus;

// Whether systemd starts the guard's unit again once this guard has ended.
enum class UnitEnding {
    // A plain stop, or an ending signal with no job at all (exit 0 is not
    // restarted): nothing may stay refusing.
    Stop,
    // A restart, or any other job, which ends with the unit started: the
    // next guard takes the pins over.
    StartFollows,
    // systemd could not be asked.
    Unknown,
};

// From the type of the unit's job, empty for none.
UnitEnding endingOfJob(const std::string &jobType);

// Asks systemd on BUS for the job of the unit that PID runs in. SAID gets
// the job's type (empty for none), or on Unknown what failed.
UnitEnding unitEnding(sd_bus *bus, pid_t pid, std::string &said);
