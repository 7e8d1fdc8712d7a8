// What the two POSIX ports share inside platform/: the thread's last error, and the handles of
// their tables of semaphores and timers.
//
// A handle names a slot of a port's table together with the generation the slot had when the
// object was made: (generation << 8) | (slot + 1), so 0 is never a handle and a value whose low
// byte is 0 names no slot. Each creation in a slot advances its generation (24 bits, wrapping), and
// an operation compares the handle's generation with the slot's before it touches the object, so a
// closed object's handle stays invalid when a newer object takes its slot. A slot word of the Linux
// port keeps its generation in the same place, bits 8 to 31, and state bits below.
#pragma once

#include <cstdint>

namespace plat::posix {

// Sets the calling thread's last error (an errno value), which plat::last_error() reports.
void set_last_error(int32_t code);

// For a failing operation: sets the last error, returns false.
inline bool fail(int32_t code) {
    set_last_error(code);
    return false;
}

constexpr uint32_t kGenerationShift = 8;
constexpr uint32_t kGenerationMask = 0xFFFFFF;

// A word of `generation` with `low_bits` (below bit 8) beside it: a slot word.
constexpr uint32_t with_generation(uint32_t generation, uint32_t low_bits) {
    return (generation << kGenerationShift) | low_bits;
}
constexpr uint32_t make_handle(uint32_t slot, uint32_t generation) {
    return with_generation(generation, slot + 1);
}
// The slot a handle names; beyond any table (0xFFFFFFFF) for a value whose low byte is 0.
constexpr uint32_t slot_of(uint32_t handle) {
    return (handle & 0xFF) - 1;
}
// The generation of a handle, or of a slot word.
constexpr uint32_t generation_of(uint32_t handle_or_word) {
    return handle_or_word >> kGenerationShift;
}
// The generation that the next object in a slot gets.
constexpr uint32_t next_generation(uint32_t generation) {
    return (generation + 1) & kGenerationMask;
}

// Whether a slot word marked open by `open_bit` holds the object that `handle` names: the object
// is open and the generations agree.
constexpr bool is_open_object(uint32_t word, uint32_t open_bit, uint32_t handle) {
    return (word & open_bit) != 0 && generation_of(word) == generation_of(handle);
}

// The slot of `table` (N slots) that `handle` names, or null for a value that names none.
template <class Slot, uint32_t N>
Slot* find_slot(Slot (&table)[N], uint32_t handle) {
    uint32_t slot = slot_of(handle);
    return slot < N ? &table[slot] : nullptr;
}

}  // namespace plat::posix
