// A table's rows laid out column by column before they are handed to the
// interpreter: the parser adds a row at a time, while every pass that the
// tables get later (a column's range, its held rows, its reduction to
// buckets) reads one column, which in rows of seven values is a stride of
// 56 bytes, several times slower than values side by side.
#ifndef RUNLOG_COLUMN_LAYOUT_HPP
#define RUNLOG_COLUMN_LAYOUT_HPP

#include <cstddef>

#include "runlog/array.hpp"

namespace runlog {

// `values`, rows of `width` values each, replaced by the same values column
// after column: the first column's values in row order, then the second's,
// and so on. The pages of the rows are given back to the system as they are
// copied, so that a long table is held about once, not twice. False (and
// `values` as it was) when memory ran out. Needs no interpreter.
bool lay_out_by_columns(Array<double>* values, size_t width);

}  // namespace runlog

#endif
