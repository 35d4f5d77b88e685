#pragma once
// An array for hash tables whose empty entry is all zero bytes. Its storage
// comes zeroed from the large-table allocator, where a block mapped on its
// own is zero when fresh: a table of megabytes is then never written
// before it is filled, which a fresh process would pay for on top of the
// page faults.

#include "platform/system/LargeAllocator.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace tokenizers {

template <class T> class ZeroedArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    ZeroedArray() = default;
    /// `count` zero entries.
    explicit ZeroedArray(std::size_t count) {
        if (count > 0) grow(count);
    }
    ZeroedArray(const ZeroedArray& other) : ZeroedArray(other.size_) {
        if (size_ > 0) std::memcpy(data_, other.data_, size_ * sizeof(T));
    }
    ZeroedArray(ZeroedArray&& other) noexcept { swap(other); }
    ZeroedArray& operator=(ZeroedArray other) noexcept {
        swap(other);
        return *this;
    }
    ~ZeroedArray() {
        if (data_) platform::system::releaseLarge(data_, capacity_ * sizeof(T));
    }
    void swap(ZeroedArray& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

    /// `count` entries: the first ones kept, the new ones zero.
    void resize(std::size_t count) {
        if (count > capacity_) {
            grow(count);
        } else if (count > size_) {
            std::memset(static_cast<void*>(data_ + size_), 0, (count - size_) * sizeof(T));
            size_ = count;
        } else {
            size_ = count;
        }
    }
    /// Every entry zero again.
    void clear() {
        if (size_ > 0) std::memset(static_cast<void*>(data_), 0, size_ * sizeof(T));
    }

private:
    void grow(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        T* fresh = static_cast<T*>(platform::system::allocateLargeZeroed(count * sizeof(T)));
        if (data_) {
            std::memcpy(static_cast<void*>(fresh), data_, size_ * sizeof(T));
            platform::system::releaseLarge(data_, capacity_ * sizeof(T));
        }
        data_ = fresh;
        size_ = count;
        capacity_ = count;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace tokenizers
