// The Python bridge (see py_ext.h for the threads, the lock and the worker's protocol).
//
// Every assignment to a cell of an instance record is skipped while that cell is forced; the
// bridge's own statics are always written. Cells are read and written through the shared-memory
// helpers, because a debugger may sample or force them from another thread at any time.
#include "python/py_ext.h"

#include "python/internal.h"
#include "runtime/sections.h"
#include "variables/shared_memory.h"

namespace {

// BRIDGE_* bits. Written by the PLC thread during a scan and by the starting and stopping thread;
// the worker reads it without the lock, for BRIDGE_CLOSED only.
uint32_t PythonState = 0;
// The slot that the PLC side fills next, and the one that the worker serves next (under the lock).
int32_t Current_PLC_EvalFB = 0;
int32_t Current_Python_EvalFB = 0;

// The request handed to the worker: a STRING value has no room for the terminator of a
// 126-character text, and the cell must not change while the worker reads it. Written and read on
// the worker's thread only.
char request_text[kIecStringCapacity + 1];

PYTHON_EVAL* default_slots[1];

PYTHON_EVAL*& EvalFBs(int32_t index) {
    return plc::python_eval_slots.slots[index];
}

int32_t next_slot(int32_t index) {
    return index + 1 < plc::python_eval_slots.count ? index + 1 : 0;
}

uint32_t bridge_state() {
    return plc::shared_load(PythonState);
}

void set_bridge_state(uint32_t state) {
    plc::shared_store(PythonState, state);
}

template <class T>
bool forced(const value_cell<T>& cell) {
    return (plc::cell_flags(cell) & FLAG_FORCED) != 0;
}

IEC_UDINT phase(const PYTHON_EVAL* instance) {
    return plc::cell_get(instance->PHASE);
}

// The number of characters of a STRING cell, a length byte above the capacity read as full.
uint32_t text_length(const value_cell<IEC_STRING>& cell) {
    return plc::string_length(plc::shared_load(cell.value.len));
}

// The length of a zero-terminated text, counted up to `limit` at most.
size_t bounded_length(const char* text, size_t limit) {
    size_t length = 0;
    while (length < limit && text[length] != '\0') {
        ++length;
    }
    return length;
}

// Stores the worker's reply into EXCHANGE. A forced EXCHANGE keeps its length and takes as many
// characters of the reply as that length says, padded with zero bytes.
void store_reply(value_cell<IEC_STRING>& exchange, const char* reply) {
    if (reply == nullptr) {
        if (!forced(exchange)) plc::shared_store(exchange.value.len, uint8_t{0});
        return;
    }
    if (!forced(exchange)) {
        size_t length = bounded_length(reply, kIecStringCapacity);
        for (size_t i = 0; i < length; ++i) {
            plc::shared_store(exchange.value.body[i], reply[i]);
        }
        plc::shared_store(exchange.value.len, static_cast<uint8_t>(length));
        return;
    }
    uint32_t length = text_length(exchange);
    size_t given = bounded_length(reply, length);
    for (size_t i = 0; i < length; ++i) {
        plc::shared_store(exchange.value.body[i], i < given ? reply[i] : '\0');
    }
}

const char* hand_out(PYTHON_EVAL* instance) {
    uint32_t length = text_length(instance->EXCHANGE);
    for (uint32_t i = 0; i < length; ++i) {
        request_text[i] = plc::shared_load(instance->EXCHANGE.value.body[i]);
    }
    request_text[length] = '\0';
    return request_text;
}

}  // namespace

namespace plc {
// One slot, for an application that defines no table of its own (PLC_DEFINE_PYTHON_EVAL_SLOTS):
// its definition replaces this one at link time.
extern const python_eval_slot_table python_eval_slots __attribute__((weak)) = {default_slots, 1};

uint32_t python_bridge_state() {
    return bridge_state();
}
}  // namespace plc

extern "C" {

int32_t __init_py_ext(int32_t, char**) {
    Current_Python_EvalFB = 0;
    Current_PLC_EvalFB = 0;
    set_bridge_state(0);
    for (int32_t i = 0; i < plc::python_eval_slots.count; ++i)
        EvalFBs(i) = nullptr;
    return 0;
}

void __retrieve_py_ext() {
    set_bridge_state(TryLockPython() != 0 ? BRIDGE_PLC_OWNS_LOCK : 0);
}

void __publish_py_ext() {
    uint32_t state = bridge_state();
    if ((state & BRIDGE_PLC_OWNS_LOCK) == 0) return;
    if ((state & BRIDGE_WAKE_WORKER) != 0) UnBlockPythonCommands();
    UnLockPython();
}

void __cleanup_py_ext() {
    set_bridge_state(BRIDGE_CLOSED);
    UnBlockPythonCommands();
}

void __PythonEvalFB(int32_t poll, PYTHON_EVAL* instance) {
    PYTHON_EVAL& fb = *instance;
    bool submit = plc::cell_true(fb.SUBMIT);
    if (!submit) plc::cell_set_bool(fb.DONE, false);
    // ARMED is compared with exactly 0 here and exactly 1 below.
    if (submit && (!plc::cell_true(fb.SUBMIT_PREV) || poll != 0) && plc::cell_get(fb.ARMED) == 0) {
        plc::cell_set_bool(fb.ARMED, true);
        plc::cell_set(fb.PENDING, plc::cell_get(fb.SCRIPT));
    }
    plc::cell_set_bool(fb.SUBMIT_PREV, submit);

    if ((bridge_state() & BRIDGE_PLC_OWNS_LOCK) == 0) return;

    if (phase(&fb) == EVAL_REPLIED) {
        plc::cell_set(fb.REPLY, plc::cell_get(fb.EXCHANGE));
        plc::cell_set_bool(fb.DONE, true);
        plc::cell_set(fb.PHASE, EVAL_IDLE);
        if (poll == 0) plc::cell_set_bool(fb.ARMED, false);
    } else if (poll != 0) {
        plc::cell_set_bool(fb.DONE, false);
    }

    if (plc::cell_get(fb.ARMED) == 1 && phase(&fb) == EVAL_IDLE) {
        EvalFBs(Current_PLC_EvalFB) = instance;
        plc::cell_set(fb.EXCHANGE, plc::cell_get(fb.PENDING));
        if (poll != 0) {
            plc::cell_set_bool(fb.ARMED, false);
        } else {
            plc::cell_set_bool(fb.DONE, false);
        }
        plc::cell_set(fb.PHASE, EVAL_QUEUED);
        set_bridge_state(bridge_state() | BRIDGE_WAKE_WORKER);
        Current_PLC_EvalFB = next_slot(Current_PLC_EvalFB);
    }
}

const char* PythonIterator(const char* result, void** id) {
    if ((bridge_state() & BRIDGE_CLOSED) != 0) return nullptr;
    LockPython();
    PYTHON_EVAL* instance = EvalFBs(Current_Python_EvalFB);

    // The instance whose request the previous call handed out: this call brings its reply.
    if (instance != nullptr && phase(instance) == EVAL_RUNNING) {
        store_reply(instance->EXCHANGE, result);
        EvalFBs(Current_Python_EvalFB) = nullptr;
        plc::cell_set(instance->PHASE, EVAL_REPLIED);
        Current_Python_EvalFB = next_slot(Current_Python_EvalFB);
        instance = EvalFBs(Current_Python_EvalFB);
    }

    while (instance == nullptr || phase(instance) != EVAL_QUEUED) {
        UnLockPython();
        if (WaitPythonCommands() != 0) return nullptr;
        if ((bridge_state() & BRIDGE_CLOSED) != 0) return nullptr;
        LockPython();
        instance = EvalFBs(Current_Python_EvalFB);
    }

    plc::cell_set(instance->PHASE, EVAL_RUNNING);
    const char* request = hand_out(instance);
    *id = instance;
    UnLockPython();
    return request;
}

}  // extern "C"
