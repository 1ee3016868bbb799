#include "runlog/column_layout.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "common/failure.hpp"
#include "common/owned.hpp"
#include "runlog/buffer_view.hpp"
#include "runlog/workers.hpp"

namespace runlog {

namespace {

// Rows copied at a time: a block of rows stays in the cache while each of
// its columns is gathered from it.
const size_t block_rows = 2048;
// A table of at least this many bytes is laid out by a thread a usable
// core, up to most_threads (the faults of its fresh pages take most of the
// time, and they are taken in parallel); a smaller one is not worth it.
const size_t large_table_bytes = size_t(16) << 20;
const size_t most_threads = 8;
// Each thread gives copied rows back in steps of at least this many bytes:
// the rows held beyond the table at most one step a thread.
const size_t release_step_bytes = size_t(1) << 20;

uintptr_t page_size() { return static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)); }

size_t thread_count() {
    size_t cores = usable_cores();
    return cores < most_threads ? cores : most_threads;
}

// Gives back to the system the whole pages of the rows from `start` up to
// where each call says; their contents are not read again. Advice only:
// where the system declines, the pages stay held.
class PageRelease {
  public:
    PageRelease(const void* start, bool releasing)
        : releasing_(releasing),
          page_(page_size()),
          released_((reinterpret_cast<uintptr_t>(start) + page_ - 1) & ~(page_ - 1)) {}

    void up_to(const void* end, bool last) {
        if (!releasing_) return;
        uintptr_t until = reinterpret_cast<uintptr_t>(end) & ~(page_ - 1);
        if (until <= released_ || (!last && until < released_ + release_step_bytes)) return;
        (void)madvise(reinterpret_cast<void*>(released_), until - released_, MADV_DONTNEED);
        released_ = until;
    }

  private:
    bool releasing_;
    uintptr_t page_;
    uintptr_t released_;
};

// Where a column's values are read from: float64, or int64 (the steps of a
// series) taken as float64. A buffer from outside need not be aligned for
// its items, so they are read and written by copies of their bytes (which
// the compiler makes plain loads and stores).
struct Source {
    const void* first;
    bool integer;

    template <class T>
    static void copy(const void* first, size_t stride, size_t begin, size_t end, char* into) {
        const char* from = static_cast<const char*>(first);
        for (size_t row = begin; row < end; ++row) {
            T item;
            std::memcpy(&item, from + row * stride * sizeof item, sizeof item);
            double value = static_cast<double>(item);
            std::memcpy(into + row * sizeof value, &value, sizeof value);
        }
    }
    void copy(size_t stride, size_t begin, size_t end, char* into) const {
        if (integer) {
            copy<int64_t>(first, stride, begin, end, into);
        } else {
            copy<double>(first, stride, begin, end, into);
        }
    }
};

// The copy of `width` columns of row_count values each into `columns`,
// column after column: column c's row r is item r * stride of sources[c]
// (stride `width` for rows of a table, 1 for columns of their own). Split
// into `parts` stretches of rows, each done by one thread. With
// `releasing`, the sources are one block of float64 rows, given back as
// they are copied.
struct ColumnCopy {
    const Source* sources;
    size_t stride;
    char* columns;
    size_t width;
    size_t row_count;
    size_t parts;
    bool releasing;

    // Copies stretch `part`: whole blocks of rows, so that no page of the
    // rows that two stretches share is given back before both are copied.
    void copy(size_t part) const {
        size_t blocks = (row_count + block_rows - 1) / block_rows;
        size_t first = blocks * part / parts * block_rows;
        size_t end = blocks * (part + 1) / parts * block_rows;
        if (end > row_count) end = row_count;
        // Pages of the rows that lie wholly inside this stretch only.
        const char* rows = static_cast<const char*>(sources[0].first);
        const size_t row_bytes = stride * sizeof(double);
        PageRelease release(rows + first * row_bytes, releasing);
        for (size_t block = first; block < end; block += block_rows) {
            size_t block_end = block + block_rows < end ? block + block_rows : end;
            for (size_t column = 0; column < width; ++column) {
                sources[column].copy(stride, block, block_end,
                                     columns + column * row_count * sizeof(double));
            }
            release.up_to(rows + block_end * row_bytes, block_end == end && end < row_count);
        }
    }

    // On a thread a usable core when the columns are large, else here.
    void run() {
        Workers workers;
        if (width * row_count * sizeof(double) >= large_table_bytes) workers.start(thread_count());
        if (workers.count() < 2) {
            copy(0);
            return;
        }
        parts = workers.count();
        workers.launch(copy_part, this);
        workers.wait();
    }

    static void copy_part(void* column_copy, size_t part) {
        static_cast<ColumnCopy*>(column_copy)->copy(part);
    }
};

// The Source of a buffer that holds float64 or int64 in native order, one
// dimension, its items side by side; false for any other.
bool source_of(const Py_buffer& view, Source* source) {
    const char* format = native_item_format(view);
    if (view.ndim != 1 || view.itemsize != 8 || format[0] == '\0' || format[1] != '\0') return false;
    source->first = view.buf;
    source->integer = format[0] == 'q' || (format[0] == 'l' && sizeof(long) == 8);
    return source->integer || format[0] == 'd';
}

// The views of the columns, each held until the copy is done.
class BufferViews {
  public:
    explicit BufferViews(size_t count) : views_(new (std::nothrow) BufferView[count]) {}
    ~BufferViews() { delete[] views_; }
    BufferViews(const BufferViews&) = delete;
    BufferViews& operator=(const BufferViews&) = delete;
    bool made() const { return views_ != NULL; }
    BufferView& operator[](size_t index) { return views_[index]; }

  private:
    BufferView* views_;
};

}  // namespace

bool lay_out_by_columns(Array<double>* values, size_t width) {
    size_t row_count = width == 0 ? 0 : values->size() / width;
    if (width < 2 || row_count < 2) return true;
    Array<double> columns;
    double* laid_out = columns.grow(values->size());
    if (laid_out == NULL) return false;
    Array<Source> sources;
    if (!sources.reserve_more(width)) return false;
    for (size_t column = 0; column < width; ++column) sources.push(Source{values->data() + column, false});
    bool large = values->size() * sizeof(double) >= large_table_bytes;
    ColumnCopy copy = {sources.data(), width, reinterpret_cast<char*>(laid_out), width, row_count, 1,
                       large};
    copy.run();
    *values = std::move(columns);
    return true;
}

const char fill_columns_doc[] =
    "fill_columns(block, columns)\n\n"
    "Copies each of `columns` (one-dimensional buffers of float64 or int64, their items side by\n"
    "side, all of one length n) into `block` (a writable buffer of n * len(columns) float64), as\n"
    "float64, column after column: the first n values are the first column's. A large block is\n"
    "filled by a thread a core, without the interpreter's lock.";

PyObject* fill_columns(PyObject*, PyObject* args) {
    PyObject* block_object = NULL;
    PyObject* columns_object = NULL;
    if (!PyArg_ParseTuple(args, "OO:fill_columns", &block_object, &columns_object)) return NULL;
    BufferView block;
    if (!block.get(block_object, PyBUF_WRITABLE)) return NULL;
    Owned columns = Owned::adopt(PySequence_Fast(columns_object, "columns must be a sequence"));
    if (!columns) return NULL;
    size_t width = static_cast<size_t>(PySequence_Fast_GET_SIZE(columns.get()));
    if (width == 0) return fail(PyExc_ValueError, "columns must hold at least one column");
    size_t row_count = block.length() / sizeof(double) / width;
    if (row_count * width * sizeof(double) != block.length()) {
        return fail(PyExc_ValueError, "the block must hold len(columns) columns of float64");
    }
    BufferViews views(width);
    Array<Source> sources;
    if (!views.made() || !sources.reserve_more(width)) return PyErr_NoMemory();
    for (size_t index = 0; index < width; ++index) {
        // PySequence_Fast_GET_ITEM lends.
        PyObject* column = PySequence_Fast_GET_ITEM(columns.get(), static_cast<Py_ssize_t>(index));
        BufferView& view = views[index];
        if (!view.get(column, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT)) return NULL;
        Source source;
        if (!source_of(view.view(), &source) || view.length() != row_count * sizeof(double)) {
            return fail_format(PyExc_ValueError,
                               "column %zu must be %zu float64 or int64 side by side, as many as the "
                               "block holds",
                               index, row_count);
        }
        sources.push(source);
    }
    ColumnCopy copy = {sources.data(), 1, static_cast<char*>(block.writable_bytes()), width, row_count,
                       1, false};
    Py_BEGIN_ALLOW_THREADS
    copy.run();
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

}  // namespace runlog
