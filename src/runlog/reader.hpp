// The type log.runlog.Reader, one log file read from where it stopped, and
// the type of what its scans return.
#ifndef RUNLOG_READER_HPP
#define RUNLOG_READER_HPP

#include "common/interpreter.hpp"

namespace runlog {

extern PyTypeObject reader_type;
// log.runlog.ScanResult, the named tuple that Reader.scan() returns.
extern PyTypeObject scan_result_type;

// Ready the types once, at import; false with an exception pending.
bool ready_reader_type();
bool ready_scan_result_type();

}  // namespace runlog

#endif
