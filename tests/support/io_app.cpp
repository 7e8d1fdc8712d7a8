/*
 * Builds a one-program application whose scan copies input cells, slightly altered, to output
 * cells and stamps a scan counter into several others. PROGRAM0_init__ gives the cells their start
 * values; after that, PROGRAM0_body__ runs once per config_run__, through the resource and
 * configuration macros. The debugger's table, the host's variable list and the process image's
 * located table all expand from the same header list, so their entries stay in one order.
 */
#include "tests/support/io_app.h"

#include "io/process_image.h"
#include "runtime/plc_main.h"
#include "tests/support/one_program.h"
#include "variables/shared_memory.h"

extern "C" {

void PROGRAM0_init__(PROGRAM0* p, IEC_BOOL retain) {
    plc::cell_init(p->IX0_0, IEC_BOOL{0}, retain);
    plc::cell_init(p->IX0_7, IEC_BOOL{0}, retain);
    plc::cell_init(p->IB1, IEC_BYTE{0}, retain);
    plc::cell_init(p->IB2, IEC_SINT{0}, retain);
    plc::cell_init(p->IW1, IEC_WORD{0}, retain);
    plc::cell_init(p->ID1, IEC_DINT{0}, retain);
    plc::cell_init(p->ID2, IEC_REAL{0}, retain);
    plc::cell_init(p->IL2, IEC_LINT{0}, retain);
    for (value_cell<IEC_INT>& cell : p->IW20)
        plc::cell_init(cell, IEC_INT{0}, retain);
    plc::cell_init(p->STATUS, IEC_BYTE{0}, retain);
    plc::cell_init(p->QX0_0, IEC_BOOL{0}, retain);
    plc::cell_init(p->QX0_1, IEC_BOOL{0}, retain);
    plc::cell_init(p->QX1_0, IEC_BOOL{0}, retain);
    plc::cell_init(p->QW1, IEC_WORD{0}, retain);
    plc::cell_init(p->QD1, IEC_DINT{0}, retain);
    plc::cell_init(p->QD2, IEC_REAL{0}, retain);
    plc::cell_init(p->QL2, IEC_ULINT{0}, retain);
    plc::cell_init(p->QD6, IEC_UDINT{0}, retain);
    plc::cell_init(p->QD7, IEC_UDINT{0}, retain);
    for (value_cell<IEC_INT>& cell : p->QW20)
        plc::cell_init(cell, IEC_INT{0}, retain);
    plc::cell_init(p->QB100, IEC_BYTE{0}, retain);
    plc::cell_init(p->MW0, IEC_INT{0}, retain);
    plc::cell_init(p->MW1, IEC_INT{0}, retain);
    plc::cell_init(p->MW2, kIoAppInitialMW2, retain);
    plc::cell_init(p->MD2, IEC_UDINT{0}, retain);
    plc::cell_init(p->SCANS, IEC_UDINT{0}, retain);
}

void PROGRAM0_body__(PROGRAM0* p) {
    using plc::cell_get;
    using plc::cell_set;
    // Counted before any output is written, and kept in a local, so every value stamped below
    // carries the same number.
    auto scans = static_cast<IEC_UDINT>(cell_get(p->SCANS) + 1);
    cell_set(p->SCANS, scans);
    plc::cell_set_bool(p->QX0_0, plc::cell_true(p->IX0_0));
    plc::cell_set_bool(p->QX0_1, !plc::cell_true(p->IX0_0));
    cell_set(p->QW1, static_cast<IEC_WORD>(cell_get(p->IW1) + 1));
    // Doubled as unsigned, where overflow wraps instead of being undefined: -3 gives -6, and
    // 0x40000000 gives 0x80000000.
    cell_set(p->QD1, static_cast<IEC_DINT>(static_cast<uint32_t>(cell_get(p->ID1)) * 2u));
    cell_set(p->QD2, static_cast<IEC_REAL>(cell_get(p->ID2) * 2.0f));
    // Scan 5 gives 0x0005000500050005; the four 16-bit parts are equal for counts up to 65535.
    cell_set(p->QL2, static_cast<IEC_ULINT>(scans * 0x0001000100010001ULL));
    cell_set(p->QD6, scans);
    cell_set(p->QD7, scans);
    for (int i = 0; i < 4; ++i)
        cell_set(p->QW20[i], static_cast<IEC_INT>(cell_get(p->IW20[i]) + 1000));
    cell_set(p->QB100, cell_get(p->STATUS));
    // MW1 still holds the MW0 of the previous scan here, so this comparison must come before the
    // copy below.
    if (cell_get(p->MW1) != cell_get(p->MW0)) cell_set(p->MD2, scans);
    cell_set(p->MW1, cell_get(p->MW0));
}

}  // extern "C"

PLC_ONE_PROGRAM_RESOURCE(0)
PLC_ONE_PROGRAM_CONFIGURATION()
PLC_ONE_PROGRAM_VARIABLE_TABLE(IO_APP_VARIABLES)

namespace {
#define IO_APP_LIST_ENTRY(cell, path, code) {(path), (code)},
constexpr quenbar_variable kVariableList[] = {IO_APP_VARIABLES(IO_APP_LIST_ENTRY)};
#undef IO_APP_LIST_ENTRY

// X is unused here, hence the underscore passed for it; at() is evaluated at compile time because
// the table is constexpr.
#define IO_APP_AS_LOCATED(X, cell, path, code, address) {&(cell), (code), plc::io::at(address)},
constexpr plc::io::Located kLocated[] = {IO_APP_LOCATED_ENTRIES(IO_APP_AS_LOCATED, _)};
#undef IO_APP_AS_LOCATED
}  // namespace

PLC_DEFINE_VARIABLE_LIST(kVariableList)

PLC_DEFINE_PROCESS_IMAGE(kLocated, plc::io::kDefaultInputBytes, plc::io::kDefaultOutputBytes,
                         plc::io::kDefaultMemoryBytes)
