#include "runlog/events_chunk.hpp"

#include <cstring>
#include <new>

#include "runlog/events_crc32c.hpp"
#include "runlog/events_wire.hpp"

namespace runlog {

namespace {

const size_t header_size = 12;
const size_t footer_size = 4;

bool same_bytes(const Bytes& one, const Bytes& other) {
    return one.data == other.data && one.length == other.length;
}

}  // namespace

EventChunk::~EventChunk() {
    for (size_t index = 0; index < series_.size(); ++index) delete series_[index];
}

void EventChunk::reset() {
    for (size_t index = 0; index < touched.size(); ++index) {
        ChunkSeries& points = *series_[touched[index]];
        points.steps.clear();
        points.wall_times.clear();
        points.values.clear();
        points.listed = false;
    }
    touched.clear();
    stop = chunk_whole;
    stop_at = 0;
    has_summary = false;
    version_before_summary = false;
    step_back_before_version = false;
    has_version = false;
}

ChunkSeries* EventChunk::series_for(size_t index) {
    while (series_.size() <= index) {
        if (!series_.push(NULL)) return NULL;
    }
    if (series_[index] == NULL) {
        series_[index] = new (std::nothrow) ChunkSeries();
        if (series_[index] == NULL) return NULL;
    }
    ChunkSeries* points = series_[index];
    if (!points->listed) {
        if (!touched.push(index)) return NULL;
        points->listed = true;
    }
    return points;
}

size_t EventChunk::look_up(const EventRun& run, const Bytes& tag) {
    // Writers log their tags in the same order step after step: the tag
    // after the last one is most often the one that came after it before.
    size_t* guess = NULL;
    if (looked_up_any_ && last_looked_up_ < successor_.size()) {
        guess = &successor_[last_looked_up_];
        if (*guess != EventRun::npos && run.series(*guess).tag_equals(tag)) {
            last_looked_up_ = *guess;
            return *guess;
        }
    }
    size_t index = run.find_index(tag);
    if (index == EventRun::npos) return index;
    if (guess != NULL) {
        *guess = index;
    } else if (looked_up_any_) {
        // Room for the successors of every series known so far; no room
        // only costs the guess.
        while (successor_.size() < run.series_count() && successor_.push(EventRun::npos)) {
        }
        if (last_looked_up_ < successor_.size()) successor_[last_looked_up_] = index;
    }
    last_looked_up_ = index;
    looked_up_any_ = true;
    return index;
}

EventChunk::Taken EventChunk::take_value(const EventRun& run, const SummaryValue& value, int64_t step,
                                         double wall_time) {
    size_t index = look_up(run, value.tag);
    // A tag new to the run, or one whose plugin this value may decide.
    if (index == EventRun::npos || run.series(index).plugin == plugin_undecided) return taken_unsettled;
    if (!value.has_number) return taken_whole;
    size_t points_index = index;
    if (!same_bytes(value.point_tag, value.tag)) {
        points_index = run.find_index(value.point_tag);
        if (points_index == EventRun::npos || run.series(points_index).plugin == plugin_undecided)
            return taken_unsettled;
    }
    // A tag of another plugin is never a scalar: its points are not kept.
    if (run.series(points_index).plugin == plugin_other) return taken_whole;
    ChunkSeries* points = series_for(points_index);
    if (points == NULL || !points->add(step, wall_time, value.number)) return taken_out_of_memory;
    if (!event_points_.push(points_index)) return taken_out_of_memory;
    return taken_whole;
}

bool EventChunk::take_plain_values(const EventRun& run, const char* payload, size_t length, const EventHeader& header,
                                   Taken* taken) {
    if (header.plain_values_from == 0) return false;
    // First every value is looked at, so that nothing is taken of an event
    // the general reading must read.
    const size_t most_values = 8;
    size_t indices[most_values];
    double numbers[most_values];
    size_t count = 0;
    const char* at = payload + header.plain_values_from;
    const char* end = payload + length;
    while (at != end) {
        const unsigned char* key = reinterpret_cast<const unsigned char*>(at);
        if (count == most_values || end - at < 2 || key[0] != wire_key(1, wire_bytes) || key[1] >= 0x80) return false;
        Bytes entry;
        entry.data = at + 2;
        entry.length = key[1];
        if (static_cast<size_t>(end - entry.data) < entry.length) return false;
        Bytes tag;
        if (!read_plain_value(entry, &tag, &numbers[count])) return false;
        size_t index = look_up(run, tag);
        if (index == EventRun::npos || run.series(index).plugin == plugin_undecided) return false;
        indices[count] = index;
        ++count;
        at = entry.data + entry.length;
    }
    *taken = taken_whole;
    for (size_t value = 0; value < count; ++value) {
        // A tag of another plugin is never a scalar: its points are not kept.
        if (run.series(indices[value]).plugin == plugin_other) continue;
        ChunkSeries* points = series_for(indices[value]);
        if (points == NULL || !points->add(header.step, header.wall_time, numbers[value])) {
            *taken = taken_out_of_memory;
            return true;
        }
    }
    return true;
}

EventChunk::Taken EventChunk::read_event(const EventRun& run, const char* payload, size_t length) {
    EventHeader header;
    if (!decode_event_header(payload, length, &header)) return taken_no_event;
    if (header.kind == event_file_version) {
        has_version = true;
        last_version = parse_file_version(header.file_version);
        return taken_whole;
    }
    if (header.kind != event_summary) return taken_whole;
    bool step_back = has_summary && header.step < last_step;
    // A step going back after a version record of this stretch purges
    // unless that says 2 or more; before one, the run's version decides.
    if (step_back && has_version && !(last_version >= 2)) return taken_unsettled;
    Taken taken = taken_whole;
    bool decoded = true;
    if (!take_plain_values(run, payload, length, header, &taken)) {
        event_points_.clear();
        decoded = for_each_summary_value(payload, length, header, [&](const SummaryValue& value) {
            taken = take_value(run, value, header.step, header.wall_time);
            return taken == taken_whole;
        });
        if (taken == taken_unsettled) {
            // The run reads this event again: its points here go.
            for (size_t index = 0; index < event_points_.size(); ++index) series_[event_points_[index]]->drop_last();
            return taken;
        }
    }
    if (taken == taken_out_of_memory) return taken;
    // As the run does, the event's step counts even when a value of it is
    // no message.
    if (!has_summary) {
        has_summary = true;
        first_step = header.step;
        version_before_summary = has_version;
        first_summary_version = last_version;
    }
    if (step_back && !has_version) step_back_before_version = true;
    last_step = header.step;
    return decoded ? taken_whole : taken_no_event;
}

void EventChunk::copy_points(EventRun& run) {
    for (size_t index = 0; index < touched.size(); ++index) {
        const ChunkSeries& points = *series_[touched[index]];
        TagSeries& series = run.series(touched[index]);
        size_t at = placed_at[index];
        size_t count = points.steps.size();
        if (count == 0) continue;
        std::memcpy(series.steps.data() + at, points.steps.data(), count * sizeof(int64_t));
        std::memcpy(series.wall_times.data() + at, points.wall_times.data(), count * sizeof(double));
        std::memcpy(series.values.data() + at, points.values.data(), count * sizeof(double));
        StepsShape& shape = shapes[index];
        const int64_t* steps = points.steps.data();
        shape.count = count;
        shape.first = steps[0];
        shape.highest = steps[0];
        shape.rising = true;
        for (size_t step = 1; step < count; ++step) {
            if (steps[step] < shape.highest) shape.rising = false;
            if (steps[step] > shape.highest) shape.highest = steps[step];
        }
    }
}

void EventChunk::read(const EventRun& run, const StretchPlace& place) {
    reset();
    size_t at = place.from;
    size_t total = 0;
    found_start = place.from_record;
    if (!found_start) {
        // A guess, tried at each byte until one frames as a record.
        for (; at < place.until; ++at) {
            if (frames_whole_record(place, at, &total)) break;
        }
        found_start = at < place.until;
    }
    begin = at;
    end = at;
    stop_at = at;
    if (!found_start) return;
    while (at < place.until && record_fits(place, at, &total)) {
        // Both checksums in one call; a length whose own fails frames no
        // record, and the walk ends there.
        const char* record = place.buffer + at;
        size_t length = total - header_size - footer_size;
        uint32_t length_crc = 0;
        uint32_t payload_crc = 0;
        crc32c_two(record, 8, record + header_size, length, &length_crc, &payload_crc);
        if (load_le32(record + 8) != mask_crc32c(length_crc)) break;
        stop = load_le32(record + header_size + length) == mask_crc32c(payload_crc)
                   ? read_payload(run, record + header_size, length)
                   : chunk_bad_data;
        if (stop != chunk_whole) break;
        at += total;
    }
    stop_at = at;
    // After a record for the run to read itself only the lengths are walked
    // on, to where the next stretch must begin; past one that stops the
    // scan nothing more is needed.
    if (stop == chunk_unsettled) {
        while (at < place.until && frames_whole_record(place, at, &total)) at += total;
    }
    end = at;
}

ChunkStop EventChunk::read_payload(const EventRun& run, const char* payload, size_t length) {
    switch (read_event(run, payload, length)) {
        case taken_whole:
            return chunk_whole;
        case taken_unsettled:
            return chunk_unsettled;
        case taken_no_event:
            return chunk_no_event;
        case taken_out_of_memory:
            return chunk_out_of_memory;
    }
    return chunk_no_event;
}

}  // namespace runlog
