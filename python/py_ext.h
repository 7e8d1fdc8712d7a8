// The Python bridge: evaluation requests of function block instances, handed one at a time to the
// host's Python worker, and the worker's replies brought back to the instances that asked.
//
// Threads:
//   - the PLC thread runs the hooks __retrieve_py_ext and __publish_py_ext around every scan and
//     __PythonEvalFB from the bodies of PYTHON_EVAL and PYTHON_POLL; it only tries the bridge lock
//     (python_sem) and, when it got it, holds it for the whole scan;
//   - the Python worker, one host thread, calls PythonIterator in a loop; it waits for the lock and
//     for wake-ups (python_wait_sem);
//   - the starting and stopping thread runs __init_py_ext and __cleanup_py_ext (declared with the
//     other hooks in runtime/hooks.h) while no PLC thread runs.
//
// The lock guards the table of slots, both of its indexes and the PHASE and EXCHANGE cells of the
// instances taking part in the exchange. EXCHANGE belongs to the worker while PHASE is
// EVAL_QUEUED or EVAL_RUNNING and to the PLC thread otherwise.
//
// The worker's protocol: the first call passes `result` null; every later call passes the reply
// to the request that the previous call returned (null for an empty reply) and returns the next
// request, blocking until there is one. A non-null return stores the requesting instance's address
// through `id` (an identity only: the module never reads it back); the text is a copy held by the
// bridge, zero-terminated, valid and unchanged until the worker's next call. Null means that the
// bridge is closed (the runtime stopped) or that waiting failed: the worker stops calling then.
// Replies longer than 126 characters are cut to their first 126.
//
// The table of slots. An instance holds a slot from queueing (EVAL_QUEUED) until its reply is
// stored (EVAL_REPLIED); the PLC side fills the slot at its index and the worker serves the slot at
// its own, each index moving one slot on round the table, so requests are served in the order they
// were queued. With one slot per evaluation instance (a PYTHON_GEAR counts one, for its
// EVALUATOR), a request being queued always finds its slot empty. The bridge is compiled once and
// linked with the application, which sizes the table: an application with evaluation instances
// writes, once, in one of its source files,
//
//     PLC_DEFINE_PYTHON_EVAL_SLOTS(number of evaluation instances)
//
// and an application that does not gets the bridge's own table of one slot (a weak definition
// that the application's replaces at link time). The table never has fewer than one slot; with
// one, both indexes stay 0.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "runtime/hooks.h"
#include "variables/iec_types.h"
#include "variables/plc_variables.h"

// Instance record of PYTHON_EVAL and PYTHON_POLL (one layout for both), in declaration order.
struct PYTHON_EVAL {
    value_cell<IEC_BOOL> EN;           // TRUE
    value_cell<IEC_BOOL> ENO;          // TRUE
    value_cell<IEC_BOOL> SUBMIT;       // FALSE; rising edge (EVAL) or level (POLL)
    value_cell<IEC_STRING> SCRIPT;     // empty; the text to evaluate
    value_cell<IEC_BOOL> DONE;         // FALSE; a reply has been published
    value_cell<IEC_STRING> REPLY;      // empty; the last published reply
    value_cell<IEC_UDINT> PHASE;       // EVAL_IDLE
    value_cell<IEC_STRING> EXCHANGE;   // empty; request, then reply, shared with the worker
    value_cell<IEC_STRING> PENDING;    // empty; SCRIPT as it was when the request was armed
    value_cell<IEC_BOOL> SUBMIT_PREV;  // FALSE
    value_cell<IEC_BOOL> ARMED;        // FALSE; a request is armed and not yet finished
};
typedef PYTHON_EVAL PYTHON_POLL;

// Values of PHASE.
constexpr IEC_UDINT EVAL_IDLE = 0;     // no request in flight
constexpr IEC_UDINT EVAL_QUEUED = 1;   // in its slot, not yet taken by the worker
constexpr IEC_UDINT EVAL_RUNNING = 2;  // handed to the worker, reply awaited
constexpr IEC_UDINT EVAL_REPLIED = 3;  // reply in EXCHANGE, not yet published to REPLY

extern "C" {

// One run of the exchange for an evaluation instance; `poll` 0 for PYTHON_EVAL (a request per
// rising edge of SUBMIT), non-zero for PYTHON_POLL (a request whenever SUBMIT is TRUE and none is
// armed). PLC thread, from the block's body while EN is TRUE.
PLC_EXPORT void __PythonEvalFB(int32_t poll, PYTHON_EVAL* instance);

// The worker's side (see above). Python worker thread only.
PLC_EXPORT const char* PythonIterator(const char* result, void** id);

}  // extern "C"

namespace plc {

// The application's table of slots: `count` (at least 1) pointers, null for an empty slot.
struct python_eval_slot_table {
    PYTHON_EVAL** slots;
    int32_t count;
};
extern const python_eval_slot_table python_eval_slots;

constexpr int32_t python_eval_slot_count(int32_t instances) {
    return instances > 0 ? instances : 1;
}

}  // namespace plc

#define PLC_DEFINE_PYTHON_EVAL_SLOTS(instances)                                                \
    namespace plc {                                                                            \
    static PYTHON_EVAL* python_eval_slot_storage[plc::python_eval_slot_count(instances)];      \
    const python_eval_slot_table python_eval_slots = {python_eval_slot_storage,                \
                                                      plc::python_eval_slot_count(instances)}; \
    }
