#include "constants.hpp"

namespace curvedeck {

Names names;
Texts texts;
Ints ints;
Shared shared;

const char* const source_file_name = "log\\curvedeck";

namespace {

struct TextSlot {
    PyObject** slot;
    const char* text;
};

struct IntSlot {
    PyObject** slot;
    long value;
};

#define CURVEDECK_SLOT(field, value) {&names.field, value},
const TextSlot name_slots[] = {CURVEDECK_NAMES(CURVEDECK_SLOT)};
#undef CURVEDECK_SLOT

#define CURVEDECK_SLOT(field, value) {&texts.field, value},
const TextSlot text_slots[] = {CURVEDECK_TEXTS(CURVEDECK_SLOT)};
#undef CURVEDECK_SLOT

#define CURVEDECK_SLOT(field, value) {&ints.field, value},
const IntSlot int_slots[] = {CURVEDECK_INTS(CURVEDECK_SLOT)};
#undef CURVEDECK_SLOT

// Hashing now puts the hash in the object, so the first lookup at call time
// does not compute it.
bool store_hashed(PyObject** slot, PyObject* text) {
    if (text == NULL) return false;
    *slot = text;
    return PyObject_Hash(text) != -1;
}

}  // namespace

bool create_empty_objects() {
    shared.empty_tuple = PyTuple_New(0);
    if (shared.empty_tuple == NULL) return false;
    shared.empty_str = PyString_FromStringAndSize("", 0);
    return shared.empty_str != NULL;
}

bool create_constants() {
    for (const TextSlot& name : name_slots) {
        if (!store_hashed(name.slot, PyString_InternFromString(name.text))) return false;
    }
    for (const TextSlot& text : text_slots) {
        Py_ssize_t length = static_cast<Py_ssize_t>(strlen(text.text));
        if (!store_hashed(text.slot, PyString_FromStringAndSize(text.text, length))) return false;
    }
    for (const IntSlot& number : int_slots) {
        *number.slot = PyInt_FromLong(number.value);
        if (*number.slot == NULL) return false;
    }
    return true;
}

}  // namespace curvedeck
