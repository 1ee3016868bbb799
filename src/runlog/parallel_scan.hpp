// The parallel reading of a long console log: worker threads read and
// parse one stretch of the file while this thread takes the lines of the
// stretch before.
#ifndef RUNLOG_PARALLEL_SCAN_HPP
#define RUNLOG_PARALLEL_SCAN_HPP

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "runlog/line_batches.hpp"
#include "runlog/scan.hpp"
#include "runlog/workers.hpp"

namespace runlog {

// The buffer of each slot of the parallel reading.
const size_t parallel_buffer = 8 << 20;

// A console log read by the workers in two buffers: while the workers read
// and parse the next stretch of the file into one, this thread takes the
// parsed lines of the other, in order.
struct Slot {
    char* buffer = NULL;
    int64_t buffer_offset = 0;     // file offset of buffer[0]
    size_t carried = 0;            // bytes of a line begun in the slot before
    bool skip_first_line = false;  // the rest of a line too long to read
    size_t piece = 0;
    size_t counts[Workers::most] = {0};
    int errnos[Workers::most] = {0};
    bool collected[Workers::most] = {false};
    LineBatch batches[Workers::most];
    pthread_barrier_t pieces_read;
    // Known once the job is done:
    size_t filled = 0;
    size_t whole_end = 0;  // end of the last whole line
    bool end_of_file = false;
    int read_failure = 0;
    bool ended_long_line = false;  // the line skipped ended here: a line to count
};

struct Parallel {
    Workers workers;
    int fd = -1;
    Slot slots[2];
    bool barriers = false;
    bool started = false;
    bool finished = false;
    int reading = -1;  // the slot the workers are busy with
    int taking = -1;   // the slot whose lines this thread takes
    size_t batch = 0;
    size_t line = 0;

    ~Parallel() {
        workers.wait();
        for (Slot& slot : slots) std::free(slot.buffer);
        if (barriers) {
            for (Slot& slot : slots) pthread_barrier_destroy(&slot.pieces_read);
        }
    }
};

// One round of the parallel reading of a console log. Returns when rows
// must be handed over (to be called again), or when the end of the file is
// reached (finished set, the scan left at its last whole line). Runs
// without the interpreter's lock.
void read_console_in_parallel(LogState* state, Scan* scan, Parallel* parallel);

}  // namespace runlog

#endif
