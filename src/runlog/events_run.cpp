#include "runlog/events_run.hpp"

#include "runlog/events_chunk.hpp"

#include <sys/mman.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace runlog {

namespace {

// Eight bytes of the tag at a time, each word mixed in by one multiply:
// a byte at a time made a chain of multiplies as long as the tag, the
// most of a lookup. The length goes in first, so that tags that differ
// only by trailing zero bytes differ.
uint64_t hash_tag(const char* tag, size_t length) {
    const uint64_t odd = 0x9e3779b97f4a7c15ull;
    uint64_t hash = (length + 1) * odd;
    size_t at = 0;
    for (; at + 8 <= length; at += 8) {
        uint64_t word;
        std::memcpy(&word, tag + at, 8);
        hash = (hash ^ word) * odd;
        hash ^= hash >> 29;
    }
    if (at < length) {
        // The last bytes shifted in one by one: a memcpy of a length not
        // known here is a call, and its bytes read back as one word stall.
        uint64_t word = 0;
        for (size_t index = length; index > at; --index) word = word << 8 | static_cast<unsigned char>(tag[index - 1]);
        hash = (hash ^ word) * odd;
        hash ^= hash >> 29;
    }
    return hash ^ (hash >> 32);
}

// Huge pages for the memory of a column of many megabytes, where the
// system lends them: its fresh memory then faults once every 2 MiB, not
// every 4 KiB, and those faults were the most of filling it. Only advice:
// a system that declines costs nothing.
void advise_huge_pages(void* data, size_t bytes) {
#if defined(MADV_HUGEPAGE)
    const uintptr_t huge_page = uintptr_t{2} << 20;
    if (bytes < 4 * huge_page) return;
    uintptr_t from = (reinterpret_cast<uintptr_t>(data) + huge_page - 1) & ~(huge_page - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(huge_page - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// Room for `count` more values in a column of a tag's points.
template <class T>
bool reserve_column(Array<T>* column, size_t count) {
    size_t capacity = column->capacity();
    if (!column->reserve_more(count)) return false;
    if (column->capacity() != capacity) advise_huge_pages(column->data(), column->capacity() * sizeof(T));
    return true;
}

bool same_tag(const TagSeries& series, const Bytes& tag, uint64_t hash) {
    return series.hash == hash && series.tag_equals(tag);
}

}  // namespace

double parse_file_version(const Bytes& text) {
    static const char prefix[] = "brain.Event:";
    const size_t prefix_length = sizeof prefix - 1;
    size_t from = 0;
    for (size_t at = 0; at + prefix_length <= text.length; ++at) {
        if (std::memcmp(text.data + at, prefix, prefix_length) == 0) from = at + prefix_length;
    }
    char number[64];
    size_t length = text.length - from;
    if (length == 0 || length >= sizeof number) return -1;
    std::memcpy(number, text.data + from, length);
    number[length] = '\0';
    // strtod takes hexadecimal too, which the loader's float() does not.
    for (size_t at = 0; at < length; ++at) {
        if (number[at] == 'x' || number[at] == 'X') return -1;
    }
    char* end = NULL;
    double version = std::strtod(number, &end);
    while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (end == number || *end != '\0') return -1;
    return version;
}

bool TagSeries::add(int64_t step, double wall_time, double value) {
    if (!reserve_column(&steps, 1) || !reserve_column(&wall_times, 1) || !reserve_column(&values, 1)) return false;
    steps.push(step);
    wall_times.push(wall_time);
    values.push(value);
    if (step < waiting_highest) steps_sorted = false;
    if (step > waiting_highest) waiting_highest = step;
    return true;
}

bool TagSeries::reserve_points(size_t count) {
    return reserve_column(&steps, count) && reserve_column(&wall_times, count) && reserve_column(&values, count);
}

void TagSeries::purge_waiting(int64_t step) {
    if (waiting_highest < step) return;
    size_t kept = 0;
    if (steps_sorted) {
        kept = steps.size();
        while (kept > 0 && steps[kept - 1] >= step) --kept;
    } else {
        for (size_t index = 0; index < steps.size(); ++index) {
            if (steps[index] >= step) continue;
            steps[kept] = steps[index];
            wall_times[kept] = wall_times[index];
            values[kept] = values[index];
            ++kept;
        }
    }
    steps.truncate(kept);
    wall_times.truncate(kept);
    values.truncate(kept);
    // Every step kept is below `step`; the highest of them is not needed.
    waiting_highest = step == lowest_step ? lowest_step : step - 1;
}

void TagSeries::drop_waiting() {
    steps.clear();
    wall_times.clear();
    values.clear();
    steps_sorted = true;
    waiting_highest = lowest_step;
}

const size_t EventRun::npos;

EventRun::~EventRun() {
    for (size_t index = 0; index < series_.size(); ++index) delete series_[index];
}

size_t EventRun::find_index(const Bytes& tag) const {
    if (slots_.empty()) return npos;
    uint64_t hash = hash_tag(tag.data, tag.length);
    size_t mask = slots_.size() - 1;
    for (size_t slot = static_cast<size_t>(hash) & mask;; slot = (slot + 1) & mask) {
        size_t entry = slots_[slot];
        if (entry == 0) return npos;
        if (same_tag(*series_[entry - 1], tag, hash)) return entry - 1;
    }
}

TagSeries* EventRun::find(const Bytes& tag) {
    size_t index = find_index(tag);
    return index == npos ? NULL : series_[index];
}

// Twice the slots, at most half of them taken.
bool EventRun::grow_slots() {
    size_t count = slots_.empty() ? 16 : slots_.size() * 2;
    Array<size_t> grown;
    if (!grown.reserve_more(count)) return false;
    for (size_t slot = 0; slot < count; ++slot) grown.push(0);
    size_t mask = count - 1;
    for (size_t index = 0; index < series_.size(); ++index) {
        size_t slot = static_cast<size_t>(series_[index]->hash) & mask;
        while (grown[slot] != 0) slot = (slot + 1) & mask;
        grown[slot] = index + 1;
    }
    slots_ = std::move(grown);
    return true;
}

TagSeries* EventRun::find_or_add(const Bytes& tag) {
    TagSeries* found = find(tag);
    if (found != NULL) return found;
    if ((series_.size() + 1) * 2 > slots_.size() && !grow_slots()) return NULL;
    TagSeries* series = new (std::nothrow) TagSeries();
    if (series == NULL) return NULL;
    series->hash = hash_tag(tag.data, tag.length);
    series->index = series_.size();
    if (!series->tag.extend(tag.data, tag.length) || !series_.push(series)) {
        delete series;
        return NULL;
    }
    size_t mask = slots_.size() - 1;
    size_t slot = static_cast<size_t>(series->hash) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = series_.size();
    ++changes_;
    return series;
}

// The points of `series` at `step` and above go: the waiting ones here, the
// ones handed over by the caller, told by a mark.
void EventRun::purge(TagSeries* series, int64_t step) {
    ++changes_;
    series->purge_waiting(step);
    if (!series->handed_any || series->handed_highest < step) return;
    if (!marks_.push(PurgeMark{series->index, step})) {
        out_of_memory_ = true;
        return;
    }
    if (step == lowest_step) {
        series->handed_any = false;
    } else {
        series->handed_highest = step - 1;
    }
}

bool EventRun::take_value(const SummaryValue& value, const EventHeader& header, uint64_t file) {
    TagSeries* series = find_or_add(value.tag);
    if (series == NULL) return note_out_of_memory();
    const uint64_t unknown_class = 0, scalar_class = 1;
    bool has_metadata = value.simple || value.has_metadata;
    bool names_scalars = value.simple || value.plugin_name.equals("scalars", 7);
    uint64_t data_class = value.simple ? unknown_class : value.data_class;
    if (series->file_seen != file) {
        series->file_seen = file;
        series->file_starts_scalar = has_metadata && names_scalars && data_class == unknown_class;
    }
    if (series->plugin == plugin_undecided && has_metadata) {
        if (series->file_starts_scalar && data_class == unknown_class) data_class = scalar_class;
        bool scalars = names_scalars && data_class == scalar_class;
        series->plugin = scalars ? plugin_scalars : plugin_other;
        series->plugin_told = false;
        ++changes_;
        if (!scalars) series->drop_waiting();
    }
    if (!value.has_number) return true;
    TagSeries* points = series;
    if (value.point_tag.data != value.tag.data || value.point_tag.length != value.tag.length) {
        points = find_or_add(value.point_tag);
        if (points == NULL) return note_out_of_memory();
    }
    // A tag of another plugin is never a scalar: its points are not kept.
    if (points->plugin == plugin_other) return true;
    if (!points->add(header.step, header.wall_time, value.number)) return note_out_of_memory();
    return true;
}

bool TagSeries::make_room(size_t count, size_t* at) {
    if (!reserve_points(count)) return false;
    *at = steps.size();
    steps.grow(count);
    wall_times.grow(count);
    values.grow(count);
    return true;
}

// As add() notes each step: the steps stay sorted while none is below the
// highest before it, which for rising steps only the first may be.
void TagSeries::note_steps(const StepsShape& shape) {
    if (shape.count == 0) return;
    if (!shape.rising || shape.first < waiting_highest) steps_sorted = false;
    if (shape.highest > waiting_highest) waiting_highest = shape.highest;
}

void EventRun::note_chunk_steps(const EventChunk& chunk) {
    for (size_t index = 0; index < chunk.touched.size(); ++index) {
        series_[chunk.touched[index]]->note_steps(chunk.shapes[index]);
    }
}

bool EventRun::take_chunk(EventChunk& chunk) {
    if (chunk.has_summary) {
        double version = chunk.version_before_summary ? chunk.first_summary_version : file_version_;
        if (!(version >= 2) && chunk.first_step < last_summary_step_) return false;
    }
    if (chunk.step_back_before_version && !(file_version_ >= 2)) return false;
    chunk.placed_at.clear();
    chunk.shapes.clear();
    if (!chunk.placed_at.reserve_more(chunk.touched.size()) || !chunk.shapes.reserve_more(chunk.touched.size()))
        return note_out_of_memory();
    for (size_t index = 0; index < chunk.touched.size(); ++index) {
        size_t series = chunk.touched[index];
        size_t at = 0;
        if (!series_[series]->make_room(chunk.series(series).steps.size(), &at)) {
            // The room made for the series before goes again: unfilled, it
            // must never be read.
            for (size_t made = 0; made < index; ++made) {
                TagSeries& emptied = *series_[chunk.touched[made]];
                emptied.steps.truncate(chunk.placed_at[made]);
                emptied.wall_times.truncate(chunk.placed_at[made]);
                emptied.values.truncate(chunk.placed_at[made]);
            }
            return note_out_of_memory();
        }
        chunk.placed_at.push(at);
        chunk.shapes.push(StepsShape());
    }
    chunk.placed = true;
    if (chunk.has_version) file_version_ = chunk.last_version;
    if (chunk.has_summary) last_summary_step_ = chunk.last_step;
    return true;
}

bool EventRun::read_event(const char* payload, size_t length, uint64_t file) {
    EventHeader header;
    if (!decode_event_header(payload, length, &header)) return false;
    if (header.kind == event_file_version) {
        file_version_ = parse_file_version(header.file_version);
        return true;
    }
    if (header.kind != event_summary) return true;
    // A step below the last summary's, in a file before version 2, is taken
    // for a restart: the tags of this event lose their points from this
    // step on before its own values are added.
    bool restarted = !(file_version_ >= 2) && header.step < last_summary_step_;
    last_summary_step_ = header.step;
    if (restarted) {
        bool decoded = for_each_summary_value(payload, length, header, [&](const SummaryValue& value) {
            TagSeries* series = find(value.tag);
            if (series != NULL) purge(series, header.step);
            return !out_of_memory_;
        });
        if (!decoded) return false;
    }
    return for_each_summary_value(payload, length, header,
                                  [&](const SummaryValue& value) { return take_value(value, header, file); });
}

}  // namespace runlog
