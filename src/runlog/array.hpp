// A growable array of plain values that reports a failed allocation instead
// of throwing: the extension is built without exceptions.
#ifndef RUNLOG_ARRAY_HPP
#define RUNLOG_ARRAY_HPP

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace runlog {

template <class T>
class Array {
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");

  public:
    Array() : items_(NULL), size_(0), capacity_(0) {}
    Array(Array&& other) : items_(other.items_), size_(other.size_), capacity_(other.capacity_) {
        other.items_ = NULL;
        other.size_ = other.capacity_ = 0;
    }
    Array& operator=(Array&& other) {
        std::free(items_);
        items_ = other.items_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.items_ = NULL;
        other.size_ = other.capacity_ = 0;
        return *this;
    }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    ~Array() { std::free(items_); }

    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    T* data() { return items_; }
    const T* data() const { return items_; }
    T& operator[](size_t index) { return items_[index]; }
    const T& operator[](size_t index) const { return items_[index]; }

    // Room for `count` more items; false when memory ran out.
    bool reserve_more(size_t count) {
        if (capacity_ - size_ >= count) return true;
        size_t wanted = capacity_ < 16 ? 16 : capacity_ * 2;
        if (wanted - size_ < count) wanted = size_ + count;
        T* grown = static_cast<T*>(std::realloc(items_, wanted * sizeof(T)));
        if (grown == NULL) return false;
        items_ = grown;
        capacity_ = wanted;
        return true;
    }

    // Hands the items over to the caller, who frees them with std::free();
    // the array is empty after. Their storage is cut to their size first.
    T* release(size_t* size) {
        *size = size_;
        if (size_ > 0 && size_ < capacity_) {
            T* cut = static_cast<T*>(std::realloc(items_, size_ * sizeof(T)));
            if (cut != NULL) items_ = cut;
        }
        T* items = items_;
        items_ = NULL;
        size_ = capacity_ = 0;
        return items;
    }

    bool push(const T& item) {
        if (!reserve_more(1)) return false;
        items_[size_++] = item;
        return true;
    }

    // `count` more items, left for the caller to fill; NULL when memory
    // ran out.
    T* grow(size_t count) {
        if (!reserve_more(count)) return NULL;
        T* room = items_ + size_;
        size_ += count;
        return room;
    }

    bool extend(const T* items, size_t count) {
        if (!reserve_more(count)) return false;
        if (count) std::memcpy(items_ + size_, items, count * sizeof(T));
        size_ += count;
        return true;
    }

    // Drops the first `count` items, keeping the rest in order.
    void drop_front(size_t count) {
        if (count >= size_) {
            size_ = 0;
            return;
        }
        std::memmove(items_, items_ + count, (size_ - count) * sizeof(T));
        size_ -= count;
    }

    void truncate(size_t size) {
        if (size < size_) size_ = size;
    }
    void clear() { size_ = 0; }

  private:
    T* items_;
    size_t size_;
    size_t capacity_;
};

}  // namespace runlog

#endif
