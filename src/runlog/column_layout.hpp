// Tables laid out column by column, each column's values side by side:
// every pass that a table gets once it is read (a column's range, its held
// rows, its reduction to buckets) reads one column, which in rows of seven
// values is a stride of 56 bytes, several times slower than values side by
// side. The reader's rows are laid out so before they are handed over, and
// the columns of other tables are put together so into one block.
#ifndef RUNLOG_COLUMN_LAYOUT_HPP
#define RUNLOG_COLUMN_LAYOUT_HPP

// The interpreter's header comes before any system header.
#include "common/interpreter.hpp"

#include <cstddef>

#include "runlog/array.hpp"

namespace runlog {

// `values`, rows of `width` values each, replaced by the same values column
// after column: the first column's values in row order, then the second's,
// and so on. The pages of the rows are given back to the system as they are
// copied, so that a long table is held about once, not twice. False (and
// `values` as it was) when memory ran out. Needs no interpreter.
bool lay_out_by_columns(Array<double>* values, size_t width);

// log.runlog.fill_columns(block, columns)
PyObject* fill_columns(PyObject* module, PyObject* args);
extern const char fill_columns_doc[];

}  // namespace runlog

#endif
