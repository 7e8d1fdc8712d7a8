// Access to memory that the PLC thread and host threads share without a lock.
//
// Cells, their flags bytes and the runtime's exported scalars are read by one thread while another
// writes them, with no lock by design: a host forces a variable while the PLC thread runs the
// program over it. Every such access goes through these helpers, which make it a whole atomic
// access for scalars and a sequence of atomic byte accesses for anything larger (strings, time
// records). A scalar is therefore never torn; a string copied while a host rewrites it may mix old
// and new bytes, which the module's contract allows. All accesses are relaxed: ordering, where it
// matters, comes from the semaphores and compare-exchanges of the sections.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "shared_read stores words by their low bytes");

namespace plc {

template <class T>
constexpr bool kWholeAtomic = std::is_arithmetic_v<T> && (sizeof(T) == 1 || sizeof(T) == 2 ||
                                                          sizeof(T) == 4 || sizeof(T) == 8);

namespace detail {

// Whole-word atomic accesses to memory of any declared type (strings, cells, the debug buffer).
typedef uint16_t __attribute__((may_alias)) u16_alias;
typedef uint32_t __attribute__((may_alias)) u32_alias;
typedef uint64_t __attribute__((may_alias)) u64_alias;

// The widest access (8, 4, 2 or 1 bytes) that fits in `count` and to which `alignment` (the
// addresses involved, ORed) is aligned.
inline size_t access_width(uintptr_t alignment, size_t count) {
    if (count >= 8 && (alignment & 7) == 0) return 8;
    if (count >= 4 && (alignment & 3) == 0) return 4;
    if (count >= 2 && (alignment & 1) == 0) return 2;
    return 1;
}

inline uint64_t load_word(uintptr_t address, size_t width) {
    switch (width) {
        case 8:
            return __atomic_load_n(reinterpret_cast<u64_alias*>(address), __ATOMIC_RELAXED);
        case 4:
            return __atomic_load_n(reinterpret_cast<u32_alias*>(address), __ATOMIC_RELAXED);
        case 2:
            return __atomic_load_n(reinterpret_cast<u16_alias*>(address), __ATOMIC_RELAXED);
        default:
            return __atomic_load_n(reinterpret_cast<uint8_t*>(address), __ATOMIC_RELAXED);
    }
}

inline void store_word(uintptr_t address, size_t width, uint64_t value) {
    switch (width) {
        case 8:
            __atomic_store_n(reinterpret_cast<u64_alias*>(address), value, __ATOMIC_RELAXED);
            break;
        case 4:
            __atomic_store_n(reinterpret_cast<u32_alias*>(address), static_cast<uint32_t>(value),
                             __ATOMIC_RELAXED);
            break;
        case 2:
            __atomic_store_n(reinterpret_cast<u16_alias*>(address), static_cast<uint16_t>(value),
                             __ATOMIC_RELAXED);
            break;
        default:
            __atomic_store_n(reinterpret_cast<uint8_t*>(address), static_cast<uint8_t>(value),
                             __ATOMIC_RELAXED);
    }
}

}  // namespace detail

// Copies between two shared locations: whole atomic words where both are aligned for them, never
// touching a byte outside either range.
inline void shared_copy(void* destination, const void* source, size_t count) {
    auto to = reinterpret_cast<uintptr_t>(destination);
    auto from = reinterpret_cast<uintptr_t>(source);
    while (count > 0) {
        size_t width = detail::access_width(to | from, count);
        detail::store_word(to, width, detail::load_word(from, width));
        to += width;
        from += width;
        count -= width;
    }
}

namespace detail {

// Stores the low `width` bytes of a word read from shared memory into private memory.
inline void put_word(uint8_t* to, uint64_t word, size_t width) {
    switch (width) {
        case 8:
            std::memcpy(to, &word, 8);
            break;
        case 4: {
            auto half = static_cast<uint32_t>(word);
            std::memcpy(to, &half, 4);
            break;
        }
        case 2: {
            auto quarter = static_cast<uint16_t>(word);
            std::memcpy(to, &quarter, 2);
            break;
        }
        default:
            *to = static_cast<uint8_t>(word);
    }
}

// shared_read of anything but one naturally aligned word: up to an 8-byte boundary, then 8-byte
// words, then the tail.
[[gnu::noinline]] inline void shared_read_words(uint8_t* to, uintptr_t from, size_t count) {
    auto read = [&](size_t width) {
        put_word(to, load_word(from, width), width);
        to += width;
        from += width;
        count -= width;
    };
    while (count > 0 && (from & 7) != 0)
        read(access_width(from, count));
    while (count >= 8)
        read(8);
    while (count > 0)
        read(access_width(from, count));
}

}  // namespace detail

// Copies shared memory into private memory that no other thread touches meanwhile (a sample being
// filled, a local copy): the source is read in whole atomic words where it is aligned for them,
// the same words as shared_copy reads. A value of 1, 2, 4 or 8 naturally aligned bytes is one
// load (the most common values, BOOL first), inline; anything else a loop.
[[gnu::always_inline]] inline void shared_read(void* destination, const void* source,
                                               size_t count) {
    auto* to = static_cast<uint8_t*>(destination);
    auto from = reinterpret_cast<uintptr_t>(source);
    if (count <= 8 && (count & (count - 1)) == 0 && (from & (count - 1)) == 0 && count != 0) {
        detail::put_word(to, detail::load_word(from, count), count);
    } else {
        detail::shared_read_words(to, from, count);
    }
}

template <class T>
T shared_load(const T& location) {
    if constexpr (kWholeAtomic<T>) {
        return std::atomic_ref<T>(const_cast<T&>(location)).load(std::memory_order_relaxed);
    } else {
        T value;
        shared_copy(&value, &location, sizeof(T));
        return value;
    }
}

template <class T>
void shared_store(T& location, const T& value) {
    if constexpr (kWholeAtomic<T>) {
        std::atomic_ref<T>(location).store(value, std::memory_order_relaxed);
    } else {
        shared_copy(&location, &value, sizeof(T));
    }
}

inline uint8_t shared_or(uint8_t& location, uint8_t bits) {
    return std::atomic_ref<uint8_t>(location).fetch_or(bits, std::memory_order_relaxed);
}

inline uint8_t shared_and(uint8_t& location, uint8_t bits) {
    return std::atomic_ref<uint8_t>(location).fetch_and(bits, std::memory_order_relaxed);
}

}  // namespace plc
