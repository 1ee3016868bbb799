#include "traceback.hpp"

#include <frameobject.h>

#include <cstring>

#include "constants.hpp"
#include "python.hpp"

namespace curvedeck {

const char* const init_traceback_name = "init log.curvedeck";

namespace {

// Entry code objects by source line, one reference each, never removed. The
// lines are small numbers, so an array indexed by line is the whole map. The
// interpreter's global lock is the only guard it needs.
struct EntryCache {
    PyObject** codes;
    int size;
};

EntryCache entry_cache = {NULL, 0};

PyObject* cached_code(int line) { return line < entry_cache.size ? entry_cache.codes[line] : NULL; }

// Keeps `code` for `line` unless the array cannot grow (then the caller's
// code object serves this entry alone). Allocating here runs no Python code,
// so no other thread can fill the slot between the check and the store.
void keep_code(int line, PyObject* code) {
    if (line >= entry_cache.size) {
        int new_size = line + 1;
        void* grown = PyMem_Realloc(entry_cache.codes, sizeof(PyObject*) * new_size);
        if (grown == NULL) return;
        entry_cache.codes = static_cast<PyObject**>(grown);
        for (int i = entry_cache.size; i < new_size; ++i) entry_cache.codes[i] = NULL;
        entry_cache.size = new_size;
    }
    entry_cache.codes[line] = Owned::incref(code).release();
}

Owned new_entry_code(const char* traceback_name, int line) {
    Owned file_name = Owned::adopt(new_text(source_file_name, std::strlen(source_file_name)));
    if (!file_name) return Owned();
    Owned name = Owned::adopt(new_text(traceback_name, std::strlen(traceback_name)));
    if (!name) return Owned();
    return new_code(name.get(), file_name.get(), line, 0, empty.tuple);
}

Owned entry_code(const char* traceback_name, int line) {
    PyObject* cached = cached_code(line);
    if (cached != NULL) return Owned::incref(cached);
    Owned code = new_entry_code(traceback_name, line);
    if (!code) return Owned();
    // Making the code object may have run a collection, and so Python code
    // on another thread that filled the slot first: one code object a line.
    cached = cached_code(line);
    if (cached != NULL) return Owned::incref(cached);
    keep_code(line, code.get());
    return code;
}

// The exception pending when the entry is wanted, set aside while the code
// object and the frame are made so that they run with no error set.
class SavedException {
  public:
    SavedException() {
        PyObject* type = NULL;
        PyObject* value = NULL;
        PyObject* traceback = NULL;
        PyErr_Fetch(&type, &value, &traceback);  // hands over all three
        type_ = Owned::adopt(type);
        value_ = Owned::adopt(value);
        traceback_ = Owned::adopt(traceback);
    }
    SavedException(const SavedException&) = delete;
    SavedException& operator=(const SavedException&) = delete;

    // PyErr_Restore steals all three.
    void restore() { PyErr_Restore(type_.release(), value_.release(), traceback_.release()); }

  private:
    Owned type_;
    Owned value_;
    Owned traceback_;
};

}  // namespace

void add_traceback_entry(const char* traceback_name, int line) {
    SavedException pending;
    Owned code = entry_code(traceback_name, line);
    if (!code) return;
    PyCodeObject* entry = reinterpret_cast<PyCodeObject*>(code.get());
    PyFrameObject* frame = PyFrame_New(PyThreadState_GET(), entry, shared.module_dict, NULL);
    Owned frame_owner = Owned::adopt(reinterpret_cast<PyObject*>(frame));
    if (!frame_owner) return;
    set_frame_line(frame, line);
    pending.restore();
    PyTraceBack_Here(frame);
}

}  // namespace curvedeck
