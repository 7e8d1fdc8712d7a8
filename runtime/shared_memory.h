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

namespace plc {

template <class T>
constexpr bool kWholeAtomic = std::is_arithmetic_v<T> && (sizeof(T) == 1 || sizeof(T) == 2 ||
                                                          sizeof(T) == 4 || sizeof(T) == 8);

inline void shared_copy(void* destination, const void* source, size_t count) {
    auto* to = static_cast<uint8_t*>(destination);
    auto* from = static_cast<uint8_t*>(const_cast<void*>(source));
    for (size_t i = 0; i < count; ++i) {
        std::atomic_ref<uint8_t>(to[i]).store(
            std::atomic_ref<uint8_t>(from[i]).load(std::memory_order_relaxed),
            std::memory_order_relaxed);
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
