#pragma once
// A list with value semantics whose copies share one immutable buffer until
// one of them changes: copying costs a reference count, however long the
// list. Task lists are handed to many statistics and views that only read
// them; with a plain vector each of those copies would copy every entry.
//
// Reading is const only (iteration, size, index), so that reading a list
// never copies it. Changing goes through the members below, which first
// take a private buffer when the current one is shared ("detach"); edit()
// gives the whole vector for changes the shorthands do not cover.
//
// Like a vector, one list object is not changed from two threads at once;
// distinct copies may be read and changed from any threads, the shared
// buffer being immutable.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace horavo {

template <class T>
class SharedList {
public:
    using value_type = T;
    using size_type = std::size_t;
    using const_iterator = const T*;
    using iterator = const T*;  // reading only; see edit()

    SharedList() noexcept = default;
    SharedList(std::vector<T> items) {  // NOLINT: implicit, as a vector is taken for one
        if (!items.empty()) buffer_ = new Buffer{{1}, std::move(items)};
    }
    SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}
    SharedList(const SharedList& other) noexcept : buffer_(other.buffer_) { retain(); }
    SharedList(SharedList&& other) noexcept : buffer_(std::exchange(other.buffer_, nullptr)) {}
    SharedList& operator=(const SharedList& other) noexcept {
        SharedList(other).swap(*this);
        return *this;
    }
    SharedList& operator=(SharedList&& other) noexcept {
        SharedList(std::move(other)).swap(*this);
        return *this;
    }
    SharedList& operator=(std::vector<T> items) {
        SharedList(std::move(items)).swap(*this);
        return *this;
    }
    SharedList& operator=(std::initializer_list<T> items) { return *this = std::vector<T>(items); }
    ~SharedList() { release(); }

    void swap(SharedList& other) noexcept { std::swap(buffer_, other.buffer_); }

    // Reading.
    size_type size() const noexcept { return buffer_ ? buffer_->items.size() : 0; }
    bool empty() const noexcept { return size() == 0; }
    const T* data() const noexcept { return buffer_ ? buffer_->items.data() : nullptr; }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size(); }
    const T& operator[](size_type i) const noexcept { return buffer_->items[i]; }
    const T& front() const noexcept { return buffer_->items.front(); }
    const T& back() const noexcept { return buffer_->items.back(); }
    // The items as a vector, shared: valid while this list is neither changed nor destroyed.
    const std::vector<T>& items() const noexcept { return buffer_ ? buffer_->items : emptyItems(); }
    // Whether both lists read the very same buffer (two empty lists do).
    bool sharesWith(const SharedList& other) const noexcept { return buffer_ == other.buffer_; }

    // Changing: each first detaches.
    std::vector<T>& edit() {
        if (!buffer_) {
            buffer_ = new Buffer{{1}, {}};
        } else if (buffer_->refs.load(std::memory_order_acquire) != 1) {
            auto* own = new Buffer{{1}, buffer_->items};
            release();
            buffer_ = own;
        }
        return buffer_->items;
    }
    void push_back(const T& item) { edit().push_back(item); }
    void push_back(T&& item) { edit().push_back(std::move(item)); }
    template <class... Args>
    T& emplace_back(Args&&... args) {
        return edit().emplace_back(std::forward<Args>(args)...);
    }
    void reserve(size_type n) { edit().reserve(n); }
    void clear() noexcept { SharedList().swap(*this); }

    friend bool operator==(const SharedList& a, const SharedList& b) {
        return a.buffer_ == b.buffer_ || std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    struct Buffer {
        std::atomic<std::size_t> refs;
        std::vector<T> items;
    };

    static const std::vector<T>& emptyItems() noexcept {
        static const std::vector<T> none;
        return none;
    }
    void retain() noexcept {
        if (buffer_) buffer_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        // acq_rel: the last owner sees every other owner's reads finished before it frees.
        if (buffer_ && buffer_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete buffer_;
        buffer_ = nullptr;
    }

    Buffer* buffer_ = nullptr;
};

}  // namespace horavo
