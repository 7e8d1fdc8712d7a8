// The library's function block types (see library_blocks.h).
#include "application/library_blocks.h"

#include "application/standard_functions.h"
#include "runtime/log.h"
#include "variables/shared_memory.h"

using plc::cell_get;
using plc::cell_init;
using plc::cell_set;
using plc::cell_set_bool;
using plc::cell_true;

namespace {

constexpr IEC_BOOL kTrue = 1;
constexpr IEC_BOOL kFalse = 0;
constexpr IEC_STRING kEmpty{};

// The frame around every body's statements: false when EN is FALSE and the run ends here.
bool enter(value_cell<IEC_BOOL>& EN, value_cell<IEC_BOOL>& ENO) {
    // ENO only mirrors this one reading of EN. The result returned to the caller is the local
    // value, so a forced ENO does not decide whether the body runs.
    bool enabled = cell_true(EN);
    cell_set_bool(ENO, enabled);
    return enabled;
}

// Shared by PYTHON_EVAL and PYTHON_POLL, so both start from the same idle state.
void init_evaluation(PYTHON_EVAL& fb, IEC_BOOL retain) {
    cell_init(fb.EN, kTrue, retain);
    cell_init(fb.ENO, kTrue, retain);
    cell_init(fb.SUBMIT, kFalse, retain);
    cell_init(fb.SCRIPT, kEmpty, retain);
    cell_init(fb.DONE, kFalse, retain);
    cell_init(fb.REPLY, kEmpty, retain);
    cell_init(fb.PHASE, EVAL_IDLE, retain);
    cell_init(fb.EXCHANGE, kEmpty, retain);
    cell_init(fb.PENDING, kEmpty, retain);
    cell_init(fb.SUBMIT_PREV, kFalse, retain);
    cell_init(fb.ARMED, kFalse, retain);
}

}  // namespace

extern "C" {

void LOGGER_init__(LOGGER* instance, IEC_BOOL retain) {
    LOGGER& fb = *instance;
    cell_init(fb.EN, kTrue, retain);
    cell_init(fb.ENO, kTrue, retain);
    cell_init(fb.SEND, kFalse, retain);
    cell_init(fb.TEXT, kEmpty, retain);
    cell_init(fb.SEVERITY, IEC_DINT{2}, retain);
    cell_init(fb.SEND_PREV, kFalse, retain);
}

void LOGGER_body__(LOGGER* instance) {
    LOGGER& fb = *instance;
    if (!enter(fb.EN, fb.ENO)) return;
    bool send = cell_true(fb.SEND);
    // Logs on the rising edge only: SEND held TRUE for three runs gives one message, in the first
    // of them.
    if (send && !cell_true(fb.SEND_PREV)) {
        IEC_STRING text = cell_get(fb.TEXT);
        LogMessage(static_cast<uint8_t>(cell_get(fb.SEVERITY)), text.body,
                   plc::string_length(text.len));
    }
    // Stored on every enabled run, so that a FALSE SEND rearms the edge. A disabled run returns
    // earlier and leaves the old value: a SEND that rose meanwhile and is still TRUE is logged on
    // the first enabled run.
    cell_set_bool(fb.SEND_PREV, send);
}

void PYTHON_EVAL_init__(PYTHON_EVAL* instance, IEC_BOOL retain) {
    init_evaluation(*instance, retain);
}

void PYTHON_EVAL_body__(PYTHON_EVAL* instance) {
    if (!enter(instance->EN, instance->ENO)) return;
    __PythonEvalFB(0, instance);
}

void PYTHON_POLL_init__(PYTHON_POLL* instance, IEC_BOOL retain) {
    init_evaluation(*instance, retain);
}

void PYTHON_POLL_body__(PYTHON_POLL* instance) {
    if (!enter(instance->EN, instance->ENO)) return;
    // The first argument is all that separates this body from PYTHON_EVAL's, which passes 0.
    __PythonEvalFB(1, instance);
}

void PYTHON_GEAR_init__(PYTHON_GEAR* instance, IEC_BOOL retain) {
    PYTHON_GEAR& fb = *instance;
    cell_init(fb.EN, kTrue, retain);
    cell_init(fb.ENO, kTrue, retain);
    cell_init(fb.PERIOD, IEC_UINT{0}, retain);
    cell_init(fb.SUBMIT, kFalse, retain);
    cell_init(fb.SCRIPT, kEmpty, retain);
    cell_init(fb.DONE, kFalse, retain);
    cell_init(fb.REPLY, kEmpty, retain);
    PYTHON_EVAL_init__(&fb.EVALUATOR, retain);
    cell_init(fb.COUNT, IEC_UINT{0}, retain);
    cell_init(fb.NEXT_COUNT, IEC_UINT{0}, retain);
    cell_init(fb.PERIOD_REACHED, kFalse, retain);
    cell_init(fb.NEW_COUNT, IEC_UINT{0}, retain);
    cell_init(fb.FIRE, kFalse, retain);
}

void PYTHON_GEAR_body__(PYTHON_GEAR* instance) {
    PYTHON_GEAR& fb = *instance;
    if (!enter(fb.EN, fb.ENO)) return;
    // Each step stores its result in a cell and the next step reads that cell back, so a forced
    // intermediate cell steers the rest of the run.
    cell_set(fb.NEXT_COUNT, ADD__UINT__UINT(kTrue, nullptr, 2, cell_get(fb.COUNT), uint32_t{1}));
    cell_set(fb.PERIOD_REACHED, EQ__BOOL__UINT(kTrue, nullptr, 2, cell_get(fb.PERIOD),
                                               uint32_t{cell_get(fb.NEXT_COUNT)}));
    // The count restarts whether or not SUBMIT is TRUE. With PERIOD 3, COUNT goes 1, 2, 0 and only
    // every third enabled run can fire; a SUBMIT that is TRUE just between those runs has no
    // effect.
    cell_set(fb.NEW_COUNT, cell_true(fb.PERIOD_REACHED) ? IEC_UINT{0} : cell_get(fb.NEXT_COUNT));
    cell_set(fb.COUNT, cell_get(fb.NEW_COUNT));
    cell_set(fb.FIRE, AND__BOOL__BOOL(kTrue, nullptr, 2, cell_get(fb.PERIOD_REACHED),
                                      uint32_t{cell_get(fb.SUBMIT)}));
    cell_set(fb.EVALUATOR.SUBMIT, cell_get(fb.FIRE));
    cell_set(fb.EVALUATOR.SCRIPT, cell_get(fb.SCRIPT));
    // Runs even when FIRE is FALSE, so the evaluator also sees SUBMIT fall. Its inputs must be
    // copied before this call and its outputs after it, or they would lag by one run.
    PYTHON_EVAL_body__(&fb.EVALUATOR);
    cell_set(fb.DONE, cell_get(fb.EVALUATOR.DONE));
    cell_set(fb.REPLY, cell_get(fb.EVALUATOR.REPLY));
}

}  // extern "C"
