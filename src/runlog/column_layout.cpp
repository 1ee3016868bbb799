#include "runlog/column_layout.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "runlog/workers.hpp"

namespace runlog {

namespace {

// Rows copied at a time: a block of rows stays in the cache while each of
// its columns is gathered from it.
const size_t block_rows = 2048;
// A table of at least this many bytes is laid out by a thread a usable
// core, up to most_threads (the faults of its fresh pages take most of the
// time, and they are taken in parallel), and its rows' pages are given
// back as they are copied; a smaller one is not worth it.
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

// The copy from rows to columns, split into `parts` stretches of rows.
struct Layout {
    const double* rows;
    double* columns;
    size_t width;
    size_t row_count;
    size_t parts;
    bool releasing;

    // Copies stretch `part`: whole blocks, so that no page of the rows that
    // two stretches share is given back before both are copied.
    void copy(size_t part) const {
        size_t blocks = (row_count + block_rows - 1) / block_rows;
        size_t first = blocks * part / parts * block_rows;
        size_t end = blocks * (part + 1) / parts * block_rows;
        if (end > row_count) end = row_count;
        // Pages of the rows that lie wholly inside this stretch only.
        PageRelease release(rows + first * width, releasing);
        for (size_t block = first; block < end; block += block_rows) {
            size_t block_end = block + block_rows < end ? block + block_rows : end;
            for (size_t column = 0; column < width; ++column) {
                double* to = columns + column * row_count;
                const double* from = rows + column;
                for (size_t row = block; row < block_end; ++row) to[row] = from[row * width];
            }
            release.up_to(rows + block_end * width, block_end == end && end < row_count);
        }
    }

    static void copy_part(void* layout, size_t part) { static_cast<Layout*>(layout)->copy(part); }
};

}  // namespace

bool lay_out_by_columns(Array<double>* values, size_t width) {
    size_t row_count = width == 0 ? 0 : values->size() / width;
    if (width < 2 || row_count < 2) return true;
    Array<double> columns;
    double* laid_out = columns.grow(values->size());
    if (laid_out == NULL) return false;
    bool large = values->size() * sizeof(double) >= large_table_bytes;
    Layout layout = {values->data(), laid_out, width, row_count, 1, large};
    Workers workers;
    if (large) workers.start(thread_count());
    if (workers.count() > 1) {
        layout.parts = workers.count();
        workers.launch(Layout::copy_part, &layout);
        workers.wait();
    } else {
        layout.copy(0);
    }
    *values = std::move(columns);
    return true;
}

}  // namespace runlog
