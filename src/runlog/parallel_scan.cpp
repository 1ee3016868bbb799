#include "runlog/parallel_scan.hpp"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <cstring>

namespace runlog {

namespace {

// How much of the slot the pieces read fill: up to the first piece that
// came short, which is the end of the file.
size_t filled_by_pieces(const Slot& slot, size_t parts, bool* end_of_file, int* failure) {
    size_t filled = slot.carried;
    *end_of_file = false;
    *failure = 0;
    for (size_t part = 0; part < parts; ++part) {
        if (slot.errnos[part] != 0) {
            *failure = slot.errnos[part];
            return filled;
        }
        filled += slot.counts[part];
        if (slot.counts[part] < slot.piece) {
            *end_of_file = true;
            return filled;
        }
    }
    return filled;
}

// Where the stretch of part `part` of [0, whole_end) starts: at the first
// line start from its share on.
size_t stretch_start(const char* buffer, size_t whole_end, size_t parts, size_t part) {
    if (part == 0) return 0;
    if (part >= parts) return whole_end;
    size_t nominal = whole_end / parts * part;
    if (nominal == 0) return 0;
    const char* newline =
        static_cast<const char*>(std::memchr(buffer + nominal - 1, '\n', whole_end - nominal + 1));
    return newline == NULL ? whole_end : static_cast<size_t>(newline + 1 - buffer);
}

// The job of one worker: read its piece, wait for the others, then parse
// the whole lines of its stretch.
void read_and_parse(void* context, size_t part) {
    Parallel* parallel = static_cast<Parallel*>(context);
    Slot& slot = parallel->slots[parallel->reading];
    size_t parts = parallel->workers.count();
    size_t at = slot.carried + part * slot.piece;
    ssize_t count;
    do {
        count =
            pread(parallel->fd, slot.buffer + at, slot.piece, slot.buffer_offset + static_cast<int64_t>(at));
    } while (count < 0 && errno == EINTR);
    slot.counts[part] = count < 0 ? 0 : static_cast<size_t>(count);
    slot.errnos[part] = count < 0 ? errno : 0;
    pthread_barrier_wait(&slot.pieces_read);
    bool end_of_file = false;
    int failure = 0;
    size_t filled = filled_by_pieces(slot, parts, &end_of_file, &failure);
    const char* last_newline = static_cast<const char*>(memrchr(slot.buffer, '\n', filled));
    size_t whole_end = last_newline == NULL ? 0 : static_cast<size_t>(last_newline + 1 - slot.buffer);
    size_t begin = stretch_start(slot.buffer, whole_end, parts, part);
    size_t end = stretch_start(slot.buffer, whole_end, parts, part + 1);
    if (part == 0) slot.ended_long_line = false;
    if (part == 0 && slot.skip_first_line) {
        const char* newline = static_cast<const char*>(std::memchr(slot.buffer, '\n', end));
        begin = newline == NULL ? end : static_cast<size_t>(newline + 1 - slot.buffer);
        slot.ended_long_line = newline != NULL;
    }
    slot.collected[part] = slot.batches[part].collect(slot.buffer + begin, slot.buffer + end, longest_line);
    if (part == 0) {
        slot.filled = filled;
        slot.whole_end = whole_end;
        // A failed read ends the log here; the scan reports it.
        slot.end_of_file = end_of_file || failure != 0;
        slot.read_failure = failure;
        if (slot.skip_first_line && last_newline == NULL) slot.whole_end = filled;
    }
}

// Sets the workers on the stretch of the file after `data`: `carried` bytes
// of a line begun before, then what the file holds from `offset` on.
void launch_slot(Parallel* parallel, int index, const char* data, size_t carried, int64_t offset,
                 bool skip_first_line) {
    Slot& slot = parallel->slots[index];
    if (carried > longest_line && std::memchr(data, '\n', carried) == NULL) {
        // Already longer than a line of a log: skipped to its end.
        offset += static_cast<int64_t>(carried);
        carried = 0;
        skip_first_line = true;
    }
    std::memmove(slot.buffer, data, carried);
    slot.carried = carried;
    slot.buffer_offset = offset - static_cast<int64_t>(carried);
    slot.skip_first_line = skip_first_line;
    slot.piece = (parallel_buffer - carried) / parallel->workers.count();
    parallel->reading = index;
    parallel->workers.launch(read_and_parse, parallel);
}

// A problem ends the scan after the line that showed it, where the reading
// by one thread would stop: the scan is left there, its end after it.
void stop_after_line(LogState* state, Scan* scan, const Slot& slot, const LineBatch& batch, uint32_t line) {
    const char* at = batch.begin;
    const char* whole_end = slot.buffer + slot.whole_end;
    for (uint32_t index = 0; index <= line && at < whole_end; ++index) {
        const char* newline = static_cast<const char*>(std::memchr(at, '\n', whole_end - at));
        at = newline != NULL ? newline + 1 : whole_end;
    }
    state->skipping_long_line = false;
    scan->buffer = slot.buffer;
    scan->buffer_offset = slot.buffer_offset;
    scan->start = static_cast<size_t>(at - slot.buffer);
    scan->filled = slot.filled;
}

}  // namespace

void read_console_in_parallel(LogState* state, Scan* scan, Parallel* parallel) {
    if (!parallel->started) {
        parallel->started = true;
        launch_slot(parallel, 0, scan->buffer + scan->start, scan->filled - scan->start,
                    scan->buffer_offset + static_cast<int64_t>(scan->filled), state->skipping_long_line);
        state->skipping_long_line = false;
    }
    size_t parts = parallel->workers.count();
    bool taken_one = false;
    for (;;) {
        if (parallel->taking >= 0) {
            Slot& slot = parallel->slots[parallel->taking];
            while (parallel->batch < parts) {
                const LineBatch& batch = slot.batches[parallel->batch];
                // The log's lines before the batch are counted once it is
                // taken whole.
                size_t next = state->console.read_batch(batch, parallel->line, state->line_number + 1);
                if (state->problem.found) {
                    stop_after_line(state, scan, slot, batch, state->console.last_line());
                    return;
                }
                bool stop = state->wants_handover();
                if (next >= batch.lines.size()) {
                    state->line_number += batch.line_count;
                    ++parallel->batch;
                    parallel->line = 0;
                } else {
                    parallel->line = next;
                }
                if (stop) return;
            }
            parallel->taking = -1;
            taken_one = true;
        }
        if (parallel->reading < 0) {
            parallel->finished = true;
            return;
        }
        parallel->workers.wait();
        int ready = parallel->reading;
        Slot& slot = parallel->slots[ready];
        parallel->reading = -1;
        for (size_t part = 0; part < parts; ++part) {
            if (!slot.collected[part]) {
                state->problem.set_out_of_memory();
                return;
            }
        }
        bool skipping = slot.skip_first_line && slot.whole_end == slot.filled &&
                        (slot.filled == 0 || slot.buffer[slot.filled - 1] != '\n');
        if (slot.read_failure != 0) {
            scan->read_errno = slot.read_failure;
            return;
        }
        if (!slot.end_of_file) {
            launch_slot(parallel, 1 - ready, slot.buffer + slot.whole_end, slot.filled - slot.whole_end,
                        slot.buffer_offset + static_cast<int64_t>(slot.filled), skipping);
        } else {
            // The scan ends after this slot's lines: leave it at them.
            scan->buffer = slot.buffer;
            scan->buffer_offset = slot.buffer_offset;
            scan->start = slot.whole_end;
            scan->filled = slot.filled;
            scan->end_of_file = true;
            state->skipping_long_line = skipping || slot.filled - slot.whole_end > longest_line;
        }
        parallel->taking = ready;
        parallel->batch = 0;
        parallel->line = 0;
        if (slot.ended_long_line) ++state->line_number;
        // Back to the caller with each slot taken, to hand its rows over.
        if (taken_one) return;
    }
}

}  // namespace runlog
