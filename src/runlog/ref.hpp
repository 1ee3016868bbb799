// The run-log reader's owner of one strong reference to an interpreter object.
#ifndef RUNLOG_REF_HPP
#define RUNLOG_REF_HPP

#include "runlog/python.hpp"

namespace runlog {

// One strong reference or none: made explicitly from a new reference (adopt)
// or a borrowed one (incref), moved but never copied, lent with get(), handed
// over with release(). No conversion to PyObject*, so every use is visible.
class Ref {
  public:
    Ref() : object_(NULL) {}

    static Ref adopt(PyObject* new_reference) { return Ref(new_reference); }

    static Ref incref(PyObject* borrowed) {
        Py_XINCREF(borrowed);
        return Ref(borrowed);
    }

    Ref(Ref&& other) : object_(other.object_) { other.object_ = NULL; }

    // The old reference is dropped only once the new one is in place: its
    // destructor may run code that looks at this owner.
    Ref& operator=(Ref&& other) {
        PyObject* old = object_;
        object_ = other.object_;
        other.object_ = NULL;
        Py_XDECREF(old);
        return *this;
    }

    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    ~Ref() { Py_XDECREF(object_); }

    PyObject* get() const { return object_; }

    PyObject* release() {
        PyObject* object = object_;
        object_ = NULL;
        return object;
    }

    explicit operator bool() const { return object_ != NULL; }

  private:
    explicit Ref(PyObject* object) : object_(object) {}

    PyObject* object_;
};

}  // namespace runlog

#endif
