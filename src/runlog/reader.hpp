// The type log.runlog.Reader: one log file read from where it stopped.
#ifndef RUNLOG_READER_HPP
#define RUNLOG_READER_HPP

#include "common/interpreter.hpp"

namespace runlog {

extern PyTypeObject reader_type;

// Readies the type once, at import; false with an exception pending.
bool ready_reader_type();

}  // namespace runlog

#endif
