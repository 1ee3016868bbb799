// The scalars of one run's event files as TensorBoard's loader keeps them:
// one series of points a tag, the plugin each tag belongs to, and the
// points that a restarted run's out-of-order steps purge. Nothing here
// touches the interpreter.
#ifndef RUNLOG_EVENTS_RUN_HPP
#define RUNLOG_EVENTS_RUN_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runlog/array.hpp"
#include "runlog/events_decode.hpp"

namespace runlog {

// What a tag's values are, as the loader decides it: the first value of the
// run that has metadata names the tag's plugin and data class for good. A
// simple_value has the scalars plugin's metadata. A value's data class is
// unknown unless it says or the tag's first value in the same file has the
// scalars plugin, which makes it a scalar; the tag's values are scalars
// when its plugin is the scalars plugin and its data class is scalar.
enum TagPlugin { plugin_undecided = 0, plugin_scalars = 1, plugin_other = 2 };

const int64_t lowest_step = INT64_MIN;

struct ChunkSeries;

// How the steps of a stretch's points of one tag go: the first, the
// highest, and whether each is at least every one before it.
struct StepsShape {
    size_t count = 0;
    int64_t first = 0;
    int64_t highest = 0;
    bool rising = true;
};

// One tag: its name, its points not yet handed over (in file order) and
// what is known of the points handed over before.
struct TagSeries {
    Array<char> tag;
    uint64_t hash = 0;
    size_t index = 0;  // among the run's series
    Array<int64_t> steps;
    Array<double> wall_times;
    Array<double> values;
    // The waiting steps never fall (so a purge only cuts their end), and
    // the highest of them.
    bool steps_sorted = true;
    int64_t waiting_highest = lowest_step;
    // Points were handed over and may still be held by the caller, none of
    // them at a step above handed_highest.
    bool handed_any = false;
    int64_t handed_highest = lowest_step;
    // The number of the file whose values of this tag were last seen, and
    // whether the tag's first value in that file had the scalars plugin
    // with no data class: the values of that file with metadata are then
    // scalars.
    uint64_t file_seen = 0;
    bool file_starts_scalar = false;
    TagPlugin plugin = plugin_undecided;
    // The plugin was decided since the last hand-over.
    bool plugin_told = true;

    bool waiting() const { return !steps.empty() || !plugin_told; }
    bool tag_equals(const Bytes& other) const {
        return tag.size() == other.length && bytes_equal(tag.data(), other.data, other.length);
    }
    bool add(int64_t step, double wall_time, double value);
    // Room for `count` more points; false when memory ran out.
    bool reserve_points(size_t count);
    // Drops the waiting points at `step` and above.
    void purge_waiting(int64_t step);
    // Room for `count` points after the waiting ones, at *at, for a
    // stretch's points to be copied to; false when memory ran out.
    bool make_room(size_t count, size_t* at);
    // Notes the steps of points copied into such room.
    void note_steps(const StepsShape& shape);
    void drop_waiting();
};

// A purge that reaches points already handed over: the caller drops the
// points of this series at `step` and above.
struct PurgeMark {
    size_t series;
    int64_t step;
};

class EventChunk;
// The version a file_version string names, as the loader parses it: the
// number after the last "brain.Event:", -1 when that is no number.
double parse_file_version(const Bytes& text);

class EventRun {
  public:
    static const size_t npos = SIZE_MAX;

    EventRun() = default;
    ~EventRun();
    EventRun(const EventRun&) = delete;
    EventRun& operator=(const EventRun&) = delete;

    // Takes one record's payload, read from file number `file` of the run.
    // False when it is no Event; false with out_of_memory set when memory
    // ran out.
    bool read_event(const char* payload, size_t length, uint64_t file);

    // Takes a stretch of records that a worker thread read against this
    // run as it is now: what the records say of steps and file versions,
    // and room in the columns for its points, where the chunk says
    // (EventChunk::copy_points, then note_chunk_steps: until then the
    // columns hold room unfilled, and nothing may read them). False when
    // the stretch's first summary, or a step going back in it, may purge:
    // the caller reads its records one by one instead, with nothing of
    // the stretch taken. False with out_of_memory set when memory ran out.
    bool take_chunk(EventChunk& chunk);
    void note_chunk_steps(const EventChunk& chunk);

    // How often the run's knowledge changed: a new tag, a plugin decided, a
    // purge. Reading records that leave it as it was changes nothing that
    // a worker thread looks at.
    uint64_t changes() const { return changes_; }

    size_t series_count() const { return series_.size(); }
    TagSeries& series(size_t index) { return *series_[index]; }
    const TagSeries& series(size_t index) const { return *series_[index]; }
    // The index of the series of `tag`, npos when the run has none; only
    // looks, so that worker threads may call it at once.
    size_t find_index(const Bytes& tag) const;
    Array<PurgeMark>& marks() { return marks_; }
    bool out_of_memory() const { return out_of_memory_; }

  private:
    TagSeries* find(const Bytes& tag);
    TagSeries* find_or_add(const Bytes& tag);
    bool grow_slots();
    void purge(TagSeries* series, int64_t step);
    bool take_value(const SummaryValue& value, const EventHeader& header, uint64_t file);
    bool note_out_of_memory() {
        out_of_memory_ = true;
        return false;
    }

    Array<TagSeries*> series_;
    // An open-addressing table of the series by tag: index + 1, 0 for free.
    Array<size_t> slots_;
    Array<PurgeMark> marks_;
    // The run's event.proto version, from its last file_version record (0
    // for none, -1 for one that is no number), and the step of the last
    // summary: out-of-order steps purge only in files before version 2.
    double file_version_ = 0;
    int64_t last_summary_step_ = -1;
    uint64_t changes_ = 0;
    bool out_of_memory_ = false;
};

}  // namespace runlog

#endif
