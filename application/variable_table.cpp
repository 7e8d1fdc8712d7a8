// The variable table of this application, its list of names, and the debug buffer sized from it.
#include "application/Res0.h"
#include "application/variables.h"
#include "debugger/plc_debugger.h"  // PLC_DEFINE_DEBUG_BUFFER
#include "variables/plc_variables.h"

namespace plc {

#define PLC_TABLE_ENTRY(cell, path, code) {&(cell), (code)},
constexpr dbgvar_desc dbgvardsc[] = {PLC_APPLICATION_VARIABLES(PLC_TABLE_ENTRY)};
#undef PLC_TABLE_ENTRY
const uint32_t dbgvardsc_count = sizeof(dbgvardsc) / sizeof(dbgvardsc[0]);

#define PLC_LIST_ENTRY(cell, path, code) {(path), (code)},
constexpr quenbar_variable variable_list[] = {PLC_APPLICATION_VARIABLES(PLC_LIST_ENTRY)};
#undef PLC_LIST_ENTRY
static_assert(sizeof(variable_list) / sizeof(variable_list[0]) == dbgvardsc_count);

}  // namespace plc

PLC_DEFINE_DEBUG_BUFFER(plc::dbgvardsc)
PLC_DEFINE_VARIABLE_LIST(plc::variable_list)
