// Objects made once at import and shared by every call: interned names,
// literal texts and small integers, each declared once in a table of slots
// and made by one loop. They live until the process ends and are never
// released, so they are plain pointers, not owners (an owner would release
// them during static destruction, after the interpreter has gone).
#ifndef CURVEDECK_CONSTANTS_HPP
#define CURVEDECK_CONSTANTS_HPP

#include <Python.h>

#include <cstddef>

namespace curvedeck {

// A slot and the text it is made from.
struct TextConstant {
    PyObject** slot;
    const char* text;
};

struct IntConstant {
    PyObject** slot;
    long value;
};

// Interned names, each hashed at once so that the first lookup at call
// time does not compute it; false with an exception pending.
bool create_names(const TextConstant* names, std::size_t count);

// Plain (not interned) texts, each hashed at once.
bool create_texts(const TextConstant* texts, std::size_t count);

bool create_ints(const IntConstant* ints, std::size_t count);

// The names and texts of the shell itself; the module's own vocabulary is
// the plotting's (see the module description).
struct ShellNames {
    PyObject* import;       // __import__
    PyObject* star;         // the from-list that asks for a submodule
    PyObject* test_dict;    // __test__
    PyObject* module_name;  // log.curvedeck
};

struct ShellTexts {
    PyObject* file_name;  // of code objects and traceback entries
};

extern ShellNames shell_names;
extern ShellTexts shell_texts;

extern const TextConstant shell_name_constants[];
extern const std::size_t shell_name_count;
extern const TextConstant shell_text_constants[];
extern const std::size_t shell_text_count;

// The file name that code objects and traceback entries carry.
extern const char* const source_file_name;

// What the initialisation leaves behind for the calls.
struct Shared {
    PyObject* module_dict;     // the module's own dictionary
    PyObject* builtin_module;  // for the global lookup
};

extern Shared shared;

}  // namespace curvedeck

#endif
