// Reading an event file's records from an offset: the framing (length,
// masked CRC32C of the length, payload, masked CRC32C of the payload), both
// checksums verified, each payload handed to the run's EventRun. Nothing
// here touches the interpreter.
#ifndef RUNLOG_EVENTS_SCAN_HPP
#define RUNLOG_EVENTS_SCAN_HPP

#include <cstddef>
#include <cstdint>

#include "runlog/events_run.hpp"

namespace runlog {

// Where an event file cannot be read on: the offset of the record and why.
struct RecordProblem {
    bool found = false;
    int64_t offset = 0;
    char message[160] = {0};
    void set(int64_t at, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

struct RecordWorkers;

// One scan of one event file, from an offset to the end of its last whole
// record, in steps of about one block. With much to read, worker threads
// read the block from the file a part each, then walk and decode a stretch
// of its records each (events_chunk.hpp): every stretch but the first
// guesses where its first record starts, and the run takes the stretches
// in file order as far as each begins where the one before ended.
class RecordScan {
  public:
    // `finish`: the file is complete, so that a record cut short by its end
    // is a problem, not a record still being written. `threads`: at most
    // this many decode a long file; 0 for one a core, 1 for this thread
    // alone.
    RecordScan(EventRun* run, int fd, int64_t offset, bool finish, uint64_t file, size_t threads);
    ~RecordScan();
    RecordScan(const RecordScan&) = delete;
    RecordScan& operator=(const RecordScan&) = delete;

    // The file's size and the buffer; false with read_errno() set when the
    // file cannot be looked at, false alone when memory ran out.
    bool prepare();
    // Reads one block on and takes its whole records. Runs without the
    // interpreter's lock.
    void step();
    bool at_end() const {
        return ended_ || problem_.found || read_errno_ != 0 || out_of_memory();
    }
    bool out_of_memory() const { return out_of_memory_ || run_->out_of_memory(); }
    int read_errno() const { return read_errno_; }
    const RecordProblem& problem() const { return problem_; }
    // Where the next scan starts: the end of the last whole record.
    int64_t end_offset() const { return buffer_offset_ + static_cast<int64_t>(start_); }

  private:
    // Moves the bytes not taken to the front of the buffer, grows it to hold
    // `wanted` bytes, and reads on; false when no byte more could be read.
    bool refill(size_t wanted);
    enum Framing { framed_whole, framed_short, framed_stop };
    // Looks at the framing of the record at buffer_[at]: whole in the
    // buffer (its size in *total), short of the bytes in wanted_, or a stop
    // (*problem set, or *ended for a record still being written).
    Framing frame(size_t at, size_t* total, RecordProblem* problem, bool* ended);
    // Takes the record at start_, of `total` bytes and whole in the buffer;
    // false when it stops the scan.
    bool take_record(size_t total);
    // Takes the records whole in the buffer, and sets wanted_ to the bytes
    // the next one needs.
    void take_records();
    void take_records_in_parallel();
    // Takes the records from start_ to `limit` here, all whole, until
    // `quiet` records in a row (0: never) changed nothing the workers look
    // at; false when one stopped the scan.
    bool take_one_by_one(size_t limit, size_t quiet);
    // Has the workers walk and decode the records from start_ to the end of
    // the buffer, and takes what they read in file order as far as their
    // stretches join; false when that stopped the scan, or with *relaunch
    // set when the rest must be read again from start_.
    bool take_by_workers(bool may_relaunch, bool* relaunch);
    // Reads `room` bytes on at buffer_[filled_] by the workers, a part
    // each; false when a read failed.
    bool read_by_workers(size_t room);
    // Once a scan has read enough of a long file: room in each tag's
    // columns for the points the rest of the file likely holds, at the rate
    // of those read so far, so that they are not copied as they grow.
    void reserve_by_estimate();
    // Has the workers copy the points of the stretches the run took into
    // the room it made for them; before anything reads the run's columns.
    void copy_placed_points();

    EventRun* run_;
    int fd_;
    bool finish_;
    uint64_t file_;
    size_t threads_;
    RecordWorkers* workers_ = nullptr;
    int64_t file_size_ = 0;
    char* buffer_ = nullptr;
    size_t capacity_ = 0;
    int64_t scan_offset_;    // where the scan began
    bool estimated_ = false;
    int64_t buffer_offset_;  // the file offset of buffer_[0]
    size_t filled_ = 0;
    size_t start_ = 0;  // the start of the first record not taken yet
    size_t wanted_;  // the bytes the next record needs, as far as known
    bool ended_ = false;
    bool out_of_memory_ = false;
    int read_errno_ = 0;
    RecordProblem problem_;
};

}  // namespace runlog

#endif
