// The type log.runlog.RowBuffer: the float64 values of one part of a table
// (column after column), or of one series, handed to the interpreter
// without a copy. numpy.frombuffer reads it.
#ifndef RUNLOG_ROW_BUFFER_HPP
#define RUNLOG_ROW_BUFFER_HPP

// The interpreter's header comes before any system header.
#include "common/interpreter.hpp"

#include <cstdint>

#include "common/owned.hpp"
#include "runlog/array.hpp"

namespace runlog {

extern PyTypeObject row_buffer_type;

// Readies the type once, at import; false with an exception pending.
bool ready_row_buffer_type();

// A new RowBuffer that takes over the values of `rows` (emptied): float64
// values of a table, or the int64 steps of a series.
Owned make_row_buffer(Array<double>* rows);
Owned make_row_buffer(Array<int64_t>* rows);

}  // namespace runlog

#endif
