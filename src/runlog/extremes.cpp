#include "runlog/extremes.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/failure.hpp"
#include "common/owned.hpp"
#include "runlog/buffer_view.hpp"

namespace runlog {

namespace {

// The buffers need not be aligned for their items, and the storage of a
// bytes object is not (Python 2 puts it 4 bytes past an 8-byte boundary).
template <class T>
T item_at(const char* items, size_t index) {
    T item;
    std::memcpy(&item, items + index * sizeof item, sizeof item);
    return item;
}

void store_index(char* items, size_t at, size_t index) {
    int64_t item = static_cast<int64_t>(index);
    std::memcpy(items + at * sizeof item, &item, sizeof item);
}

// True when the starts rise from at least 0 to below `count`.
bool starts_fit(const char* starts, size_t bucket_count, size_t count) {
    int64_t previous = -1;
    for (size_t bucket = 0; bucket < bucket_count; ++bucket) {
        int64_t start = item_at<int64_t>(starts, bucket);
        if (start <= previous || static_cast<uint64_t>(start) >= count) return false;
        previous = start;
    }
    return true;
}

// A series of float64 however far apart its items are: a column of a
// table of rows is one item in every row.
struct Series {
    const char* first;
    Py_ssize_t stride;
    size_t count;

    double at(size_t index) const {
        double value;
        std::memcpy(&value, first + static_cast<Py_ssize_t>(index) * stride, sizeof value);
        return value;
    }
};

// The series a buffer holds: one dimension of float64, native order.
bool series_of(const Py_buffer& view, Series* series) {
    const char* format = native_item_format(view);
    if (view.ndim != 1 || view.itemsize != sizeof(double) || std::strcmp(format, "d") != 0) return false;
    series->first = static_cast<const char*>(view.buf);
    series->stride = view.strides[0];
    series->count = static_cast<size_t>(view.shape[0]);
    return true;
}

// The index of the lowest and of the highest value of one bucket,
// [start, end), the first of equal ones and NaN left out (start for both
// when all of it is NaN), of a series however far apart its items are:
// one pass. Past the bucket's first number, a NaN is neither below the
// lowest nor above the highest, so the loop needs no test of its own for
// it.
void find_bucket_extremes(const Series& values, size_t start, size_t end, size_t* lowest_at,
                          size_t* highest_at) {
    size_t index = start;
    while (index < end && values.at(index) != values.at(index)) ++index;  // NaN
    *lowest_at = *highest_at = index < end ? index : start;
    if (index == end) return;
    double lowest = values.at(index);
    double highest = lowest;
    for (++index; index < end; ++index) {
        double value = values.at(index);
        if (value < lowest) {
            lowest = value;
            *lowest_at = index;
        } else if (value > highest) {
            highest = value;
            *highest_at = index;
        }
    }
}

// The lowest and the highest number of values[start, end), NaN left out:
// +inf and -inf when there is none. "value < lowest ? value : lowest" is
// what the processor's minimum of two doubles does (a NaN as the first
// keeps the second), so the loop takes two values an instruction, with no
// branch.
void bucket_range(const char* values, size_t start, size_t end, double* lowest, double* highest) {
    double low = HUGE_VAL;
    double high = -HUGE_VAL;
    size_t index = start;
#if defined(__SSE2__)
    __m128d lows[2] = {_mm_set1_pd(HUGE_VAL), _mm_set1_pd(HUGE_VAL)};
    __m128d highs[2] = {_mm_set1_pd(-HUGE_VAL), _mm_set1_pd(-HUGE_VAL)};
    for (; index + 4 <= end; index += 4) {
        // Loads that need no alignment: the buffer need not be aligned.
        __m128d first = _mm_loadu_pd(reinterpret_cast<const double*>(values + index * sizeof(double)));
        __m128d second =
            _mm_loadu_pd(reinterpret_cast<const double*>(values + (index + 2) * sizeof(double)));
        lows[0] = _mm_min_pd(first, lows[0]);
        lows[1] = _mm_min_pd(second, lows[1]);
        highs[0] = _mm_max_pd(first, highs[0]);
        highs[1] = _mm_max_pd(second, highs[1]);
    }
    double lanes[4];
    _mm_storeu_pd(lanes, _mm_min_pd(lows[0], lows[1]));
    low = lanes[0] < lanes[1] ? lanes[0] : lanes[1];
    _mm_storeu_pd(lanes + 2, _mm_max_pd(highs[0], highs[1]));
    high = lanes[2] > lanes[3] ? lanes[2] : lanes[3];
#endif
    for (; index < end; ++index) {
        double value = item_at<double>(values, index);
        low = value < low ? value : low;
        high = value > high ? value : high;
    }
    *lowest = low;
    *highest = high;
}

// The first index of `wanted` in values[start, end), or start when it is
// not there; two values compared an instruction.
size_t first_index_of(const char* values, size_t start, size_t end, double wanted) {
    size_t index = start;
#if defined(__SSE2__)
    __m128d sought = _mm_set1_pd(wanted);
    for (; index + 4 <= end; index += 4) {
        __m128d first = _mm_loadu_pd(reinterpret_cast<const double*>(values + index * sizeof(double)));
        __m128d second =
            _mm_loadu_pd(reinterpret_cast<const double*>(values + (index + 2) * sizeof(double)));
        int found = _mm_movemask_pd(_mm_cmpeq_pd(first, sought)) |
                    (_mm_movemask_pd(_mm_cmpeq_pd(second, sought)) << 2);
        if (found != 0) return index + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(found)));
    }
#endif
    for (; index < end; ++index) {
        if (item_at<double>(values, index) == wanted) return index;
    }
    return start;
}

// For each bucket, the indices of its lowest and its highest value, the
// first of equal ones and NaN left out (the bucket's start when all of it
// is NaN). Items side by side (a column of its own, the usual case) take
// two passes over each bucket: its lowest and highest numbers, then where
// they first are, the bucket still in the cache; items apart take one.
// Runs without the interpreter's lock.
void find_extremes(const Series& values, const char* starts, size_t bucket_count, char* found) {
    size_t count = values.count;
    bool side_by_side = values.stride == static_cast<Py_ssize_t>(sizeof(double));
    for (size_t bucket = 0; bucket < bucket_count; ++bucket) {
        size_t start = static_cast<size_t>(item_at<int64_t>(starts, bucket));
        size_t end = count;
        if (bucket + 1 < bucket_count) end = static_cast<size_t>(item_at<int64_t>(starts, bucket + 1));
        size_t lowest_at = start;
        size_t highest_at = start;
        if (side_by_side) {
            double lowest = 0.0;
            double highest = 0.0;
            bucket_range(values.first, start, end, &lowest, &highest);
            lowest_at = first_index_of(values.first, start, end, lowest);
            highest_at = first_index_of(values.first, start, end, highest);
        } else {
            find_bucket_extremes(values, start, end, &lowest_at, &highest_at);
        }
        store_index(found, 2 * bucket, lowest_at);
        store_index(found, 2 * bucket + 1, highest_at);
    }
}

}  // namespace

const char bucket_extremes_doc[] =
    "bucket_extremes(values, starts)\n\n"
    "values: a one-dimensional buffer of float64, its items however far apart. starts: a buffer\n"
    "of int64, the index where each bucket begins, rising from 0 or more to below the number of\n"
    "values (a bucket ends where the next begins, the last at the end of the values). Returns\n"
    "bytes of int64 pairs, one per bucket: the index of its lowest and of its highest value, the\n"
    "first of equal ones, NaN left out (the bucket's start for both when all of it is NaN).";

PyObject* bucket_extremes(PyObject*, PyObject* args) {
    PyObject* values_object = NULL;
    PyObject* starts_object = NULL;
    if (!PyArg_ParseTuple(args, "OO:bucket_extremes", &values_object, &starts_object)) return NULL;
    BufferView values_view;
    if (!values_view.get(values_object, PyBUF_STRIDES | PyBUF_FORMAT)) return NULL;
    Series values;
    if (!series_of(values_view.view(), &values)) {
        return fail(PyExc_ValueError, "values must be one dimension of float64");
    }
    BufferView starts;
    if (!starts.get(starts_object)) return NULL;
    if (starts.length() % sizeof(int64_t) != 0) {
        return fail(PyExc_ValueError, "starts must hold int64");
    }
    size_t bucket_count = starts.length() / sizeof(int64_t);
    if (!starts_fit(starts.bytes(), bucket_count, values.count)) {
        return fail(PyExc_ValueError, "bucket starts must rise within the values");
    }
    Owned found = Owned::adopt(
        PyBytes_FromStringAndSize(NULL, static_cast<Py_ssize_t>(2 * bucket_count * sizeof(int64_t))));
    if (!found) return NULL;
    char* pairs = PyBytes_AS_STRING(found.get());
    Py_BEGIN_ALLOW_THREADS
    find_extremes(values, starts.bytes(), bucket_count, pairs);
    Py_END_ALLOW_THREADS
    return found.release();
}

}  // namespace runlog
