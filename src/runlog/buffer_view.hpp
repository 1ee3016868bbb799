// A Py_buffer lent for the life of its owner.
#ifndef RUNLOG_BUFFER_VIEW_HPP
#define RUNLOG_BUFFER_VIEW_HPP

#include "common/interpreter.hpp"

#include <cstdint>
#include <cstring>

namespace runlog {

// The format of a buffer's items ("B" when it gives none) without a byte
// order mark that names this machine's own order: "d" for "<d" here, while
// ">d" stays ">d", which no caller takes.
inline const char* native_item_format(const Py_buffer& view) {
    const char* format = view.format == NULL ? "B" : view.format;
    const uint16_t one = 1;
    unsigned char low_byte;
    std::memcpy(&low_byte, &one, 1);
    bool little_endian = low_byte == 1;
    if (format[0] == '@' || format[0] == '=' || (format[0] == '<' && little_endian)) ++format;
    return format;
}

class BufferView {
  public:
    BufferView() : view_(), held_(false) {}
    ~BufferView() {
        if (held_) PyBuffer_Release(&view_);
    }
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;
    // The object's bytes, one contiguous block; false with an exception
    // pending when it has none to lend.
    bool get(PyObject* object) { return get(object, PyBUF_SIMPLE); }
    // The object's buffer as `flags` ask for it (PyBUF_STRIDES | PyBUF_FORMAT
    // for the items of an array, however far apart).
    bool get(PyObject* object, int flags) {
        held_ = PyObject_GetBuffer(object, &view_, flags) == 0;
        return held_;
    }
    const char* bytes() const { return static_cast<const char*>(view_.buf); }
    // The bytes of a view got with PyBUF_WRITABLE.
    void* writable_bytes() const { return view_.buf; }
    size_t length() const { return static_cast<size_t>(view_.len); }
    const Py_buffer& view() const { return view_; }

  private:
    Py_buffer view_;
    bool held_;
};

}  // namespace runlog

#endif
