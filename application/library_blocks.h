// The library's function block types: LOGGER, PYTHON_EVAL, PYTHON_POLL and PYTHON_GEAR.
//
// Each type is an instance record of value cells in declaration order, an init function (every
// cell gets its initial value whatever its flags, FLAG_RETAIN ORed into every flags byte when
// `retain` is TRUE, no flag ever cleared) and a body function, run once per run from the PLC
// thread. A body first evaluates EN: FALSE sets ENO FALSE and ends the run; TRUE sets ENO TRUE and
// runs the type's statements. Every assignment to a cell, ENO included, is skipped while that cell
// is forced.
#pragma once

#include "platform/platform.h"
#include "python/py_ext.h"  // the record of PYTHON_EVAL and PYTHON_POLL
#include "variables/iec_types.h"
#include "variables/plc_variables.h"

// Logs TEXT once per rising edge of SEND, at the level given by SEVERITY's low 8 bits.
struct LOGGER {
    value_cell<IEC_BOOL> EN;         // TRUE
    value_cell<IEC_BOOL> ENO;        // TRUE
    value_cell<IEC_BOOL> SEND;       // FALSE
    value_cell<IEC_STRING> TEXT;     // empty
    value_cell<IEC_DINT> SEVERITY;   // 2
    value_cell<IEC_BOOL> SEND_PREV;  // FALSE
};

// Submits SCRIPT once every PERIOD runs while SUBMIT is TRUE, through its own PYTHON_EVAL.
struct PYTHON_GEAR {
    value_cell<IEC_BOOL> EN;      // TRUE
    value_cell<IEC_BOOL> ENO;     // TRUE
    value_cell<IEC_UINT> PERIOD;  // 0: once in 65536 runs
    value_cell<IEC_BOOL> SUBMIT;  // FALSE
    value_cell<IEC_STRING> SCRIPT;
    value_cell<IEC_BOOL> DONE;  // copy of EVALUATOR's DONE
    value_cell<IEC_STRING> REPLY;
    PYTHON_EVAL EVALUATOR;       // embedded whole, no flags byte of its own
    value_cell<IEC_UINT> COUNT;  // runs since the last submission point
    value_cell<IEC_UINT> NEXT_COUNT;
    value_cell<IEC_BOOL> PERIOD_REACHED;
    value_cell<IEC_UINT> NEW_COUNT;
    value_cell<IEC_BOOL> FIRE;  // PERIOD_REACHED AND SUBMIT: EVALUATOR's SUBMIT
};

extern "C" {

PLC_EXPORT void LOGGER_init__(LOGGER* instance, IEC_BOOL retain);
PLC_EXPORT void LOGGER_body__(LOGGER* instance);
PLC_EXPORT void PYTHON_EVAL_init__(PYTHON_EVAL* instance, IEC_BOOL retain);
PLC_EXPORT void PYTHON_EVAL_body__(PYTHON_EVAL* instance);
PLC_EXPORT void PYTHON_POLL_init__(PYTHON_POLL* instance, IEC_BOOL retain);
PLC_EXPORT void PYTHON_POLL_body__(PYTHON_POLL* instance);
PLC_EXPORT void PYTHON_GEAR_init__(PYTHON_GEAR* instance, IEC_BOOL retain);
PLC_EXPORT void PYTHON_GEAR_body__(PYTHON_GEAR* instance);

}  // extern "C"
