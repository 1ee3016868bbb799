// Traceback entries: how a failure inside the module shows where it arose.
#ifndef CURVEDECK_TRACEBACK_HPP
#define CURVEDECK_TRACEBACK_HPP

#include "owned.hpp"

namespace curvedeck {

// The names that entries carry, one per function of the module.
extern const char* const init_traceback_name;
extern const char* const get_train_data_traceback_name;
extern const char* const get_test_data_traceback_name;
extern const char* const show_logs_traceback_name;

// Adds to the pending exception's traceback an entry that looks like the
// frame of an interpreted function `traceback_name` in the module's file at
// `line`. One code object per line is made and kept for the life of the
// process. Raises nothing of its own; only when memory runs out does the
// memory error replace the pending exception, and no entry is added.
void add_traceback_entry(const char* traceback_name, int line);

// Turns a body's failure into its entry: `result` is passed through, and
// when it is null the entry for `line` is added.
inline PyObject* report_failure(PyObject* result, const char* traceback_name, int line) {
    if (result == NULL) add_traceback_entry(traceback_name, line);
    return result;
}

}  // namespace curvedeck

#endif
