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

// One scan of one event file, from an offset to the end of its last whole
// record, in steps of about one block.
class RecordScan {
  public:
    // `finish`: the file is complete, so that a record cut short by its end
    // is a problem, not a record still being written.
    RecordScan(EventRun* run, int fd, int64_t offset, bool finish, uint64_t file);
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
    // Takes the records whole in the buffer, and sets wanted_ to the bytes
    // the next one needs.
    void take_records();

    EventRun* run_;
    int fd_;
    bool finish_;
    uint64_t file_;
    int64_t file_size_ = 0;
    char* buffer_ = nullptr;
    size_t capacity_ = 0;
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
