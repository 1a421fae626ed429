#pragma once
// What every fuzz target shares: a property check that stops the run (a
// finding under libFuzzer, a failed replay under ctest) and a reader that
// splits the input into typed values.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace horavo::fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
    std::abort();
}

// A property of the decoder under test; aborts when it does not hold.
#define HORAVO_FUZZ_CHECK(condition) \
    ((condition) ? void() : ::horavo::fuzz::fail(#condition, __FILE__, __LINE__))

// Takes values from the front of the input; once it is used up every value
// is zero or empty, so a script always ends.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const noexcept { return size_ == 0; }
    std::size_t remaining() const noexcept { return size_; }

    template <class T>
        requires std::is_integral_v<T>
    T integer() noexcept {
        std::make_unsigned_t<T> value = 0;
        const std::size_t n = size_ < sizeof(T) ? size_ : sizeof(T);
        for (std::size_t i = 0; i < n; ++i) value = static_cast<std::make_unsigned_t<T>>((value << 8) | data_[i]);
        take(n);
        return static_cast<T>(value);
    }
    uint8_t byte() noexcept { return integer<uint8_t>(); }
    bool flag() noexcept { return (byte() & 1) != 0; }
    // An index in [0, count), count > 0.
    std::size_t pick(std::size_t count) noexcept { return byte() % count; }

    double real() noexcept {
        const auto bits = integer<uint64_t>();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // A text of at most `limit` bytes: a length byte, then that many bytes.
    std::string text(std::size_t limit = 64) {
        std::size_t n = byte();
        if (n > limit) n = limit;
        if (n > size_) n = size_;
        std::string out(reinterpret_cast<const char*>(data_), n);
        take(n);
        return out;
    }
    // Everything not taken yet.
    std::string_view rest() noexcept {
        std::string_view out(reinterpret_cast<const char*>(data_), size_);
        take(size_);
        return out;
    }

private:
    void take(std::size_t n) noexcept {
        data_ += n;
        size_ -= n;
    }
    const uint8_t* data_;
    std::size_t size_;
};

}  // namespace horavo::fuzz
