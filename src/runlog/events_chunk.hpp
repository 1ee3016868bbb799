// A stretch of an event file's records decoded by one worker thread against
// what the run knew when the stretch was handed out, which nothing changes
// meanwhile: the points of tags whose plugin the run has decided, in file
// order, and what the run needs to take them as if it had read the records
// one by one (events_run.cpp, EventRun::take_chunk). A record that would
// change what the run knows (a new tag, a plugin not decided yet, a step
// going back where that may purge) stops the stretch there: the run reads on
// from it by itself. Nothing here touches the interpreter.
#ifndef RUNLOG_EVENTS_CHUNK_HPP
#define RUNLOG_EVENTS_CHUNK_HPP

#include <cstddef>
#include <cstdint>

#include "runlog/array.hpp"
#include "runlog/events_crc32c.hpp"
#include "runlog/events_run.hpp"
#include "runlog/events_wire.hpp"

namespace runlog {

// One tag's points of a stretch.
struct ChunkSeries {
    Array<int64_t> steps;
    Array<double> wall_times;
    Array<double> values;
    // In the stretch's list of series with points.
    bool listed = false;
    bool add(int64_t step, double wall_time, double value) {
        // One look at the room of all three, which grow together.
        if (steps.size() == steps.capacity() || wall_times.size() == wall_times.capacity() ||
            values.size() == values.capacity()) {
            return steps.push(step) && wall_times.push(wall_time) && values.push(value);
        }
        *steps.grow(1) = step;
        *wall_times.grow(1) = wall_time;
        *values.grow(1) = value;
        return true;
    }
    void drop_last() {
        steps.truncate(steps.size() - 1);
        wall_times.truncate(wall_times.size() - 1);
        values.truncate(values.size() - 1);
    }
};

// Why a stretch stopped before its end.
enum ChunkStop {
    chunk_whole = 0,   // every record taken
    chunk_unsettled,   // the record at stop_at is for the run to read itself
    chunk_bad_data,    // the record at stop_at fails its checksum
    chunk_no_event,    // the record at stop_at holds no event
    chunk_out_of_memory
};

// The bytes of a file that a scan holds, and where a stretch of them is.
struct StretchPlace {
    const char* buffer = nullptr;
    size_t filled = 0;         // the bytes of the buffer read from the file
    int64_t buffer_offset = 0;  // the file offset of buffer[0]
    int64_t file_size = 0;
    // Where the stretch begins: at a record when from_record, else at the
    // first place from here that frames as one (a guess, which the
    // stretch before confirms by ending there).
    size_t from = 0;
    bool from_record = false;
    // The stretch ends at the first record start at or past this, or
    // before a record that is not whole in the buffer or frames wrongly.
    size_t until = 0;
};

// Whether the record at place.buffer[at], by the length it says (its
// checksum not looked at), ends within the file and within the bytes read.
// Its size in *total. Inline, as the next: a stretch's loops ask them of
// every record.
inline bool record_fits(const StretchPlace& place, size_t at, size_t* total) {
    const size_t header_size = 12, footer_size = 4;
    if (at > place.filled || place.filled - at < header_size) return false;
    uint64_t length = load_le64(place.buffer + at);
    uint64_t file_left = static_cast<uint64_t>(place.file_size - place.buffer_offset) - at;
    if (file_left < header_size + footer_size || length > file_left - header_size - footer_size) return false;
    if (length > place.filled - at - header_size - footer_size) return false;
    *total = header_size + static_cast<size_t>(length) + footer_size;
    return true;
}

// Whether a whole record starts at place.buffer[at]: it fits, and its
// length's checksum holds.
inline bool frames_whole_record(const StretchPlace& place, size_t at, size_t* total) {
    if (!record_fits(place, at, total)) return false;
    const char* header = place.buffer + at;
    return load_le32(header + 8) == masked_crc32c(header, 8);
}

class EventChunk {
  public:
    EventChunk() = default;
    ~EventChunk();
    EventChunk(const EventChunk&) = delete;
    EventChunk& operator=(const EventChunk&) = delete;

    // Walks the records of the stretch at `place`, their lengths checked
    // here, and decodes them until one stops it; `run` is only looked at.
    void read(const EventRun& run, const StretchPlace& place);

    // Whether a record start was found (always, from a record), and the
    // records walked, [begin, end): end is the first record start at or
    // past the stretch's `until`, or the start of the record that stopped
    // the walk (short in the buffer, or framed wrongly).
    bool found_start = false;
    size_t begin = 0;
    size_t end = 0;
    ChunkStop stop = chunk_whole;
    size_t stop_at = 0;
    // The records decoded are those from begin to stop_at.
    // The summaries of the records taken: the first one's step and the
    // file version a record of this stretch set before it, the last one's
    // step, and whether a step went back before any file version record
    // (it purges unless the run's version is 2 or more).
    bool has_summary = false;
    int64_t first_step = 0;
    int64_t last_step = 0;
    bool version_before_summary = false;
    double first_summary_version = 0;
    bool step_back_before_version = false;
    // The last file version record of the stretch.
    bool has_version = false;
    double last_version = 0;
    // The run's series with points here, in the order they first came.
    Array<size_t> touched;
    // Once the run has taken the chunk: where in the run's columns each
    // touched series' points go, and how their steps go, which
    // copy_points() finds as it copies them there.
    bool placed = false;
    Array<size_t> placed_at;
    Array<StepsShape> shapes;

    // Copies the points to where the run placed them; on the chunk's own
    // thread, while the run's columns are not otherwise used.
    void copy_points(EventRun& run);

    ChunkSeries& series(size_t index) { return *series_[index]; }
    const ChunkSeries& series(size_t index) const { return *series_[index]; }

  private:
    enum Taken { taken_whole, taken_unsettled, taken_no_event, taken_out_of_memory };
    void reset();
    // The event of a record whose checksums hold.
    ChunkStop read_payload(const EventRun& run, const char* payload, size_t length);
    Taken read_event(const EventRun& run, const char* payload, size_t length);
    // The values of a summary event in the writers' own layout, each of a
    // tag whose plugin the run has decided: true with *taken set when it
    // took them, false with nothing taken for any other event.
    bool take_plain_values(const EventRun& run, const char* payload, size_t length, const EventHeader& header,
                           Taken* taken);
    Taken take_value(const EventRun& run, const SummaryValue& value, int64_t step, double wall_time);
    // The run's series of `tag`, guessed first as the one that followed the
    // last tag looked up last time; run.npos when the run has none.
    size_t look_up(const EventRun& run, const Bytes& tag);
    ChunkSeries* series_for(size_t index);

    // By the run's series index; made when first needed, kept for the next
    // stretch with their room.
    Array<ChunkSeries*> series_;
    // The series that came after each one last time, npos + 1 for none yet.
    Array<size_t> successor_;
    size_t last_looked_up_ = 0;
    bool looked_up_any_ = false;
    // The series given a point by the event being read, to take them back
    // when a later value of it stops the stretch.
    Array<size_t> event_points_;
};

}  // namespace runlog

#endif
