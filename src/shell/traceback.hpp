// Traceback entries: how a failure inside the module shows where it arose.
#ifndef CURVEDECK_TRACEBACK_HPP
#define CURVEDECK_TRACEBACK_HPP

#include "common/owned.hpp"

namespace curvedeck {

// The name that entries of the initialisation carry; each function's own
// is in its row of the module description.
extern const char* const init_traceback_name;

// Adds to the pending exception's traceback an entry that looks like the
// frame of an interpreted function `traceback_name` in the module's file at
// `line`. One code object per line is made and kept for the life of the
// process. Raises nothing of its own; only when memory runs out does the
// memory error replace the pending exception, and no entry is added.
void add_traceback_entry(const char* traceback_name, int line);

}  // namespace curvedeck

#endif
