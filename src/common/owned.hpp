// The owner of one strong reference to an interpreter object, shared by
// both extensions.
#ifndef CURVEDECK_OWNED_HPP
#define CURVEDECK_OWNED_HPP

#include "common/interpreter.hpp"

#include <cstddef>

namespace curvedeck {

// Holds one strong reference or none. It is made explicitly from a new
// reference (adopt) or from a borrowed one (incref), moves but never copies,
// lends with get() and hands its reference over with release(). There is no
// conversion to PyObject*, so every use of the pointer is visible.
class Owned {
  public:
    Owned() : object_(NULL) {}
    // Empty too, so that a function returning an owner can end with
    // `return fail(...);` (common/failure.hpp).
    Owned(std::nullptr_t) : object_(NULL) {}

    static Owned adopt(PyObject* new_reference) { return Owned(new_reference); }

    static Owned incref(PyObject* borrowed) {
        Py_XINCREF(borrowed);
        return Owned(borrowed);
    }

    Owned(Owned&& other) : object_(other.object_) { other.object_ = NULL; }

    // The old reference goes only after the new one is in place: releasing it
    // may run arbitrary code that looks at this owner.
    Owned& operator=(Owned&& other) {
        PyObject* old = object_;
        object_ = other.object_;
        other.object_ = NULL;
        Py_XDECREF(old);
        return *this;
    }

    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    ~Owned() { Py_XDECREF(object_); }

    PyObject* get() const { return object_; }

    PyObject* release() {
        PyObject* object = object_;
        object_ = NULL;
        return object;
    }

    void reset() { Py_CLEAR(object_); }

    explicit operator bool() const { return object_ != NULL; }

  private:
    explicit Owned(PyObject* object) : object_(object) {}

    PyObject* object_;
};

}  // namespace curvedeck

namespace runlog {
using curvedeck::Owned;
}  // namespace runlog

#endif
