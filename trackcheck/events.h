// Events of real play found in a recording: turn-rounds, falls and jumps, climbs in place,
// getting into and out of a vehicle, and restarts; the bounded stage of the walk that finds
// them and marks the records they touch (what the walk keeps to act on them is in event_ground.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "trackcheck/event_ground.h"
#include "trackcheck/track.h"

// "turn-round", as the report and the JSON name it.

// What marks a record as the stage hands it on to the walk (EventStage::add clears each field in
// place, for speed: a new field is cleared there too).
struct EventMark {
    bool endsSegment = false;   // the last record of its segment: a turn-round, or the record before a fall or climb
    bool between = false;       // in a fall or a climb: in no segment
    bool vehicleStep = false;   // in the step into or out of a vehicle: left out of the figures, never a gap
    bool turnRound = false;     // with endsSegment: the segment after it runs back over this one
    std::optional<TrackEvent> event;  // the event to report when this record is reached
    double shift[3] = {0, 0, 0};     // at a vehicle step's last record: the step, taken out of the route after it
};

// A distinct record with the repeats that followed it, as the walk passes it on.
struct Distinct {
    TrackPoint point;
    std::uint64_t lastLine;  // of its last repeat
    std::uint64_t records;
    double step;             // 3D distance from the distinct record before; -1 for the first
    EventMark mark{};
};

// Finds the events with a window of the latest distinct records, holding each record until no
// event can still mark it, and never more than `held` of them: a record pushed out of a full
// window goes on unmarked.
class EventStage {
public:
    explicit EventStage(const EventRule& rule);
    ~EventStage();
    EventStage(const EventStage&) = delete;
    EventStage& operator=(const EventStage&) = delete;

    // A record unlike the one before it, `step` from it (-1 for the first).
    void add(const TrackPoint& point, double step);
    bool empty() const;
    Distinct& newest();  // to count a repeat on it; only when not empty
    // Whether the oldest record may go on; all may once finish() is called.
    bool ready() const;
    const Distinct& take();  // the oldest, as it stays until the next add
    void finish();

    static constexpr std::size_t held = 4096;

private:
    struct State;
    State* state_;
};
