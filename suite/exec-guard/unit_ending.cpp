#include "unit_ending.h"

#include <cstdlib>
#include <cstring>

#include <systemd/sd-bus.h>

namespace {

constexpr const char *systemd = "org.freedesktop.systemd1";

// One question's error and answer, freed with it.
struct Answer {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message *reply = nullptr;
    ~Answer()
    {
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }
    std::string failed(const char *what, int r) const
    {
        return std::string(what) + ": " + (error.message ? error.message : std::strerror(-r));
    }
};

}

UnitEnding endingOfJob(const std::string &jobType)
{
    // While a restart job stops the unit its type stays "restart"; it turns
    // into a start once the unit is down. A try-restart queued on a running
    // unit is a restart.
    if (jobType.empty() || jobType == "stop")
        return UnitEnding::Stop;
    return UnitEnding::StartFollows;
}

UnitEnding unitEnding(sd_bus *bus, pid_t pid, std::string &said)
{
    std::string unit;
    {
        Answer a;
        const char *path = nullptr;
        int r = sd_bus_call_method(bus, systemd, "/org/freedesktop/systemd1",
            "org.freedesktop.systemd1.Manager", "GetUnitByPID", &a.error, &a.reply, "u",
            static_cast<uint32_t>(pid));
        if (r >= 0)
            r = sd_bus_message_read(a.reply, "o", &path);
        if (r < 0) {
            said = a.failed("GetUnitByPID", r);
            return UnitEnding::Unknown;
        }
        unit = path;
    }
    std::string job;
    {
        Answer a;
        uint32_t id = 0;
        const char *path = nullptr;
        int r = sd_bus_get_property(bus, systemd, unit.c_str(), "org.freedesktop.systemd1.Unit",
            "Job", &a.error, &a.reply, "(uo)");
        if (r >= 0)
            r = sd_bus_message_read(a.reply, "(uo)", &id, &path);
        if (r < 0) {
            said = a.failed("the unit's Job", r);
            return UnitEnding::Unknown;
        }
        if (id == 0) {
            said.clear();
            return endingOfJob("");
        }
        job = path;
    }
    Answer a;
    char *type = nullptr;
    // The stop of a restart job waits for this guard's end, so the job is
    // still there; one gone meanwhile is not guessed at.
    const int r = sd_bus_get_property_string(
        bus, systemd, job.c_str(), "org.freedesktop.systemd1.Job", "JobType", &a.error, &type);
    if (r < 0) {
        said = a.failed("the job's JobType", r);
        return UnitEnding::Unknown;
    }
    said = type;
    std::free(type);
    return endingOfJob(said);
}
