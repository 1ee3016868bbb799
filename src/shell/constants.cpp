/*
 * Defines the shell's constant tables and turns rows of such tables into Python objects. Each row
 * pairs the address of a slot with a C value, and three loops create the objects in row order,
 * stopping at the first failure with the earlier slots still filled. Names and texts both pass
 * through one helper that fills the slot and computes the hash.
 */
#include "constants.hpp"

#include <cstring>

#include "python.hpp"

namespace curvedeck {

ShellNames shell_names;
ShellTexts shell_texts;
Shared shared;

const char* const source_file_name = "log\\curvedeck";

const TextConstant shell_name_constants[] = {
    {&shell_names.star, "*"},
    {&shell_names.import, "__import__"},
    {&shell_names.module_name, "log.curvedeck"},
    {&shell_names.test_dict, "__test__"},
};
const std::size_t shell_name_count = sizeof shell_name_constants / sizeof shell_name_constants[0];

const TextConstant shell_text_constants[] = {
    {&shell_texts.file_name, source_file_name},
};
const std::size_t shell_text_count = sizeof shell_text_constants / sizeof shell_text_constants[0];

namespace {

// Takes over the new reference in `text`. A null leaves the slot untouched, while a failed hash,
// which PyObject_Hash reports as -1, leaves it filled.
bool store_hashed(PyObject** slot, PyObject* text) {
    if (text == NULL) return false;
    *slot = text;
    return PyObject_Hash(text) != -1;
}

}  // namespace

bool create_names(const TextConstant* names, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!store_hashed(names[i].slot, new_interned_text(names[i].text))) return false;
    }
    return true;
}

bool create_texts(const TextConstant* texts, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // The terminating null is not counted: "log\\curvedeck" holds one backslash and gives 13.
        Py_ssize_t length = static_cast<Py_ssize_t>(std::strlen(texts[i].text));
        if (!store_hashed(texts[i].slot, new_text(texts[i].text, length))) return false;
    }
    return true;
}

bool create_ints(const IntConstant* ints, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        *ints[i].slot = new_integer(ints[i].value);
        if (*ints[i].slot == NULL) return false;
    }
    return true;
}

}  // namespace curvedeck
