// References, pointers, interfaces and the tables of methods, in the form compiled programs use
// them (iec_functions.h has the other run-time rules).
//
//   - A REF_TO, POINTER TO or REFERENCE TO T is a plain pointer to T's object: its cell for an
//     elementary T, its record or C array of cells otherwise. It names a variable of static
//     storage or nothing: the compiler takes no address of a temporary.
//   - An interface variable holds the instance (as a pointer to the record of the first block of
//     its line) and the table of the functions by which that instance's block implements the
//     interface, with the tables of the interfaces it extends; no table: NULL.
//   - An instance of a block whose line of EXTENDS has more than one block carries its block's
//     table of methods (`class_`, set by its init function): the calls that may reach an instance
//     of a block below go through it, as C++ virtual calls go through the object's table.
//   - NULL used (README "Run-time rules"): a dereference of NULL gives a stand-in of the type,
//     whose cells read as zero and are forced, so that every write to them is skipped as a write
//     to a forced cell is (and a write of a reference or interface into it too: store); a call of
//     a method or of a block's body through NULL is skipped and gives the result's zero. Each
//     use of NULL is a run-time fault, counted at the place in the source that dereferences
//     (fault_null_dereference at its entry of the fault table, application/faults.h).
// Nothing here allocates, blocks or throws: it runs on the PLC thread.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "application/faults.h"
#include "variables/plc_variables.h"

namespace plc::st {

// T*, spelled as one type for the generated code's declarations (T may be a C array type).
template <class T>
using ptr = T*;

// The stand-in for an elementary value behind NULL: zero, forced (no write reaches it).
template <class S>
inline value_cell<S> null_cell{S{}, FLAG_FORCED};

// What `pointer` names, or the stand-in when it is NULL (a fault at `at`).
template <class T>
inline T* deref(T* pointer, T& sink, FaultPlace at) {
    if (pointer != nullptr) [[likely]]
        return pointer;
    fault_null_dereference(at);
    return &sink;
}

// Whether `target` lies inside the stand-in `sink`.
template <class T, class S>
inline bool in_sink(const T& target, const S& sink) {
    auto at = reinterpret_cast<uintptr_t>(&target);
    auto begin = reinterpret_cast<uintptr_t>(&sink);
    return at >= begin && at < begin + sizeof(S);
}

// A write of a reference or interface (which has no flags of its own) that a dereference of NULL
// led into the stand-in `sink` is skipped, as writes to the stand-in's forced cells are.
template <class T, class V, class S>
inline void store(T& target, const V& value, const S& sink) {
    if (!in_sink(target, sink)) target = value;
}

// ---- Interfaces ------------------------------------------------------------------------------

template <class Table>
struct iface {
    void* self;          // the instance, from a pointer to its line's first block
    const Table* table;  // null: NULL
};

template <class Table>
inline bool operator==(const iface<Table>& a, const iface<Table>& b) {
    return a.self == b.self;
}
template <class Table>
inline bool operator!=(const iface<Table>& a, const iface<Table>& b) {
    return a.self != b.self;
}

// The value as one of an interface that its interface extends: that interface's table for the
// same block, which the table holds.
template <class To, class From, const To* From::*Base>
inline iface<To> iface_cast(const iface<From>& v) {
    return iface<To>{v.self, v.table != nullptr ? v.table->*Base : nullptr};
}

// A call of the method in `Slot` through an interface; NULL skips it (a fault at `at`) and gives
// the result's zero.
template <auto Slot, class Table, class... A>
inline auto call_interface(const iface<Table>& v, FaultPlace at, A&&... a) {
    using R = decltype((v.table->*Slot)(v.self, std::forward<A>(a)...));
    if (v.table == nullptr) [[unlikely]] {
        fault_null_dereference(at);
        if constexpr (!std::is_void_v<R>) {
            return R{};
        } else {
            return;
        }
    }
    return (v.table->*Slot)(v.self, std::forward<A>(a)...);
}

// ---- Lines of EXTENDS ------------------------------------------------------------------------

// A call of the method in `Slot` of `Class`'s table (where the method is first declared) through
// the table that the instance carries.
template <class Class, auto Slot, class Object, class... A>
inline decltype(auto) dispatch(Object& object, A&&... a) {
    return (static_cast<const Class*>(object.class_)->*Slot)(object, std::forward<A>(a)...);
}

// The instance as a value of an interface, by the table of its own block, which the instance's
// table of methods holds in `Slot` (of `Class`, the first block of the line that implements it).
template <class Table, class Root, class Class, auto Slot, class Object>
inline iface<Table> iface_of(Object& object) {
    return iface<Table>{static_cast<void*>(static_cast<Root*>(&object)),
                        static_cast<const Class*>(object.class_)->*Slot};
}

}  // namespace plc::st
