// Reading a log file from an offset to the end of its last whole line:
// the bytes read in chunks and split into lines, a long console log read
// and parsed by several threads. Nothing here touches the interpreter.
#ifndef RUNLOG_SCAN_HPP
#define RUNLOG_SCAN_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runlog/console.hpp"
#include "runlog/errors.hpp"
#include "runlog/parsed.hpp"
#include "runlog/tables.hpp"

namespace runlog {

enum LogKind { undecided, console_log, parsed_log };

// A line longer than this is not a line of a log.
const size_t longest_line = 1 << 20;

// A line as the reader takes it: without the '\r' of a CRLF line end and,
// the first line of the file, without a UTF-8 byte order mark.
inline void trim_line(bool first_line, const char** begin, const char** end) {
    if (*end > *begin && (*end)[-1] == '\r') --*end;
    if (first_line && *end - *begin >= 3 && std::memcmp(*begin, "\xef\xbb\xbf", 3) == 0) *begin += 3;
}

// The kind of log that its first line which is not blank or a comment
// shows: a parsed log's header or anything else, a console log's. Blank
// lines and comments can come before a parsed log's header; for them the
// kind stays undecided.
inline LogKind kind_of_first_line(const char* begin, const char* end) {
    const char* first = begin;
    while (first < end && (*first == ' ' || *first == '\t')) ++first;
    if (first == end || *first == '#') return undecided;
    return is_parsed_header(begin, end) ? parsed_log : console_log;
}

// The kind of log whose first bytes are [begin, end), as a scan of the log
// would find it: parsed_log, console_log once a line of the logging
// library shows, or undecided (binary data among them too). The bytes
// after the last line end count as a line.
LogKind kind_of_log_start(const char* begin, const char* end);

// What a Reader knows of its log between scans.
struct LogState {
    Problem problem;
    Table train;
    Table test;
    ConsoleReader console{&train, &test, &problem};
    ParsedReader parsed{&train, &problem};
    LogKind kind = undecided;
    uint64_t line_number = 0;
    bool skipping_long_line = false;
    bool busy = false;

    bool settled() const { return kind != console_log || console.settled(); }
    bool wants_handover() const { return console.wants_handover() || parsed.wants_handover(); }

    // One whole line, without its line end.
    void read_line(const char* begin, const char* end) {
        ++line_number;
        trim_line(line_number == 1, &begin, &end);
        if (kind == undecided) {
            kind = kind_of_first_line(begin, end);
            if (kind == undecided) return;
        }
        if (kind == parsed_log) {
            parsed.read_line(begin, end, line_number);
        } else {
            console.read_line(begin, end, line_number);
        }
    }
};

// Where one scan is in the file and in its buffer.
struct Scan {
    int fd = -1;
    char* buffer = NULL;
    size_t capacity = 0;
    int64_t buffer_offset = 0;  // file offset of buffer[0]
    size_t filled = 0;
    size_t start = 0;  // start of the first line not yet read
    bool end_of_file = false;
    int read_errno = 0;
};

struct Parallel;

// One scan of a log file: from an offset to the end of its last whole line.
class FileScan {
  public:
    // `threads`: at most this many parse a long console log; 0 for one a
    // core, 1 for this thread alone.
    FileScan(LogState* state, int fd, int64_t offset, size_t threads);
    ~FileScan();
    FileScan(const FileScan&) = delete;
    FileScan& operator=(const FileScan&) = delete;

    // The buffers and, for a long log, the parsing threads; false when
    // memory ran out.
    bool prepare();
    // Reads and parses on; returns when rows wait to be handed over, the
    // input turned out bad, a read failed or the end is reached. Runs
    // without the interpreter's lock.
    void step();
    bool at_end() const;
    int read_errno() const { return scan_.read_errno; }
    // Where the next scan starts: the end of the last whole line.
    int64_t end_offset() const;
    // Takes the log as complete: a parsed log's last line without a line
    // end is read, a console log's last block taken as it is.
    void finish();

  private:
    LogState* state_;
    Scan scan_;
    char* small_buffer_ = NULL;
    Parallel* parallel_ = NULL;
    size_t threads_ = 0;
};

}  // namespace runlog

#endif
