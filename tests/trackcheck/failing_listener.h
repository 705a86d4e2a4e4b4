// A listener that fails at the at-th call of one kind (a record, a centre-line point or a
// fair-track point), counting them: what a full disk does to a writer partway.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "trackcheck/track.h"

struct ListenerFailed : std::runtime_error {
    ListenerFailed() : std::runtime_error("a listener failed") {}
};

struct FailsAt : TrackListener {
    enum class Call { point, routePoint, fairPoint };
    FailsAt(Call failing, std::uint64_t at) : failing(failing), at(at) {}
    void point(const TrackPoint&) override { count(Call::point); }
    void routePoint(const TrackPoint&) override { count(Call::routePoint); }
    void fairPoint(const TrackPoint&) override { count(Call::fairPoint); }

    const Call failing;
    const std::uint64_t at;
    std::uint64_t calls = 0;  // of that kind, the failing one included

private:
    void count(Call call) {
        if (call == failing && ++calls == at) throw ListenerFailed();
    }
};
