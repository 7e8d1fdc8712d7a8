// A test application with located variables, in the generated form: views of every size on the
// three areas, overlapping ones among them, and a program that moves inputs to outputs so that a
// test sees each step of the input-process-output cycle. Linked with the simulated platform by the
// cycle's tests, and built as a probe module for plc-run's I/O tests and the torn-read test.
//
// The program, in every scan (SCANS counts them, from 1):
//   QX0_0 := IX0_0;  QX0_1 := NOT IX0_0;  QW1 := IW1 + 1;  QD1 := ID1 * 2;  QD2 := ID2 * 2.0;
//   QL2 := SCANS * 16#0001_0001_0001_0001 (four registers that are equal unless a read is torn);
//   QD6 := SCANS; QD7 := SCANS (two variables of one scan);
//   QW20..QW23 := IW20..IW23 + 1000 (a device's values, back to a device);
//   MW1 := MW0 (what the program saw of a host's write to %MW0); MD2 := SCANS when MW0 changed;
//   QB100 := STATUS (a device's status byte, to the outputs).
// QX1_0 (%QX1.0) and MW2 (%MW2) are never assigned: a host's write to them stays.
#pragma once

#include "io/process_image.h"
#include "platform/platform.h"
#include "variables/iec_types.h"
#include "variables/plc_variables.h"

struct PROGRAM0 {
    value_cell<IEC_BOOL> IX0_0;   // %IX0.0
    value_cell<IEC_BOOL> IX0_7;   // %IX0.7
    value_cell<IEC_BYTE> IB1;     // %IB1
    value_cell<IEC_SINT> IB2;     // %IB2, the low byte of IW1
    value_cell<IEC_WORD> IW1;     // %IW1
    value_cell<IEC_DINT> ID1;     // %ID1
    value_cell<IEC_REAL> ID2;     // %ID2
    value_cell<IEC_LINT> IL2;     // %IL2
    value_cell<IEC_INT> IW20[4];  // %IW20 .. %IW23
    value_cell<IEC_BYTE> STATUS;  // %IB100
    value_cell<IEC_BOOL> QX0_0;   // %QX0.0
    value_cell<IEC_BOOL> QX0_1;   // %QX0.1
    value_cell<IEC_BOOL> QX1_0;   // %QX1.0
    value_cell<IEC_WORD> QW1;     // %QW1
    value_cell<IEC_DINT> QD1;     // %QD1
    value_cell<IEC_REAL> QD2;     // %QD2
    value_cell<IEC_ULINT> QL2;    // %QL2
    value_cell<IEC_UDINT> QD6;    // %QD6
    value_cell<IEC_UDINT> QD7;    // %QD7
    value_cell<IEC_INT> QW20[4];  // %QW20 .. %QW23
    value_cell<IEC_BYTE> QB100;   // %QB100
    value_cell<IEC_INT> MW0;      // %MW0
    value_cell<IEC_INT> MW1;      // %MW1
    value_cell<IEC_INT> MW2;      // %MW2
    value_cell<IEC_UDINT> MD2;    // %MD2
    value_cell<IEC_UDINT> SCANS;  // not located
};

extern "C" {
PLC_EXPORT extern PROGRAM0 RES0__INSTANCE0;
PLC_EXPORT extern IEC_BOOL TASK0;
PLC_EXPORT void RES0_init__();
PLC_EXPORT void RES0_run__(uint32_t tick);
PLC_EXPORT void PROGRAM0_init__(PROGRAM0* instance, IEC_BOOL retain);
PLC_EXPORT void PROGRAM0_body__(PROGRAM0* instance);
}

// The initial value of MW2, to see that the images start from the variables' values.
constexpr IEC_INT kIoAppInitialMW2 = 321;

// E(X, cell, path, type code, address) for every located variable, in table order.
// clang-format off
#define IO_APP_LOCATED_ENTRIES(E, X) \
    E(X, RES0__INSTANCE0.IX0_0, "RES0.INSTANCE0.IX0_0", 15, "%IX0.0") \
    E(X, RES0__INSTANCE0.IX0_7, "RES0.INSTANCE0.IX0_7", 15, "%IX0.7") \
    E(X, RES0__INSTANCE0.IB1, "RES0.INSTANCE0.IB1", 11, "%IB1") \
    E(X, RES0__INSTANCE0.IB2, "RES0.INSTANCE0.IB2", 2, "%IB2") \
    E(X, RES0__INSTANCE0.IW1, "RES0.INSTANCE0.IW1", 12, "%IW1") \
    E(X, RES0__INSTANCE0.ID1, "RES0.INSTANCE0.ID1", 0, "%ID1") \
    E(X, RES0__INSTANCE0.ID2, "RES0.INSTANCE0.ID2", 8, "%ID2") \
    E(X, RES0__INSTANCE0.IL2, "RES0.INSTANCE0.IL2", 1, "%IL2") \
    E(X, RES0__INSTANCE0.IW20[0], "RES0.INSTANCE0.IW20", 3, "%IW20") \
    E(X, RES0__INSTANCE0.IW20[1], "RES0.INSTANCE0.IW21", 3, "%IW21") \
    E(X, RES0__INSTANCE0.IW20[2], "RES0.INSTANCE0.IW22", 3, "%IW22") \
    E(X, RES0__INSTANCE0.IW20[3], "RES0.INSTANCE0.IW23", 3, "%IW23") \
    E(X, RES0__INSTANCE0.STATUS, "RES0.INSTANCE0.STATUS", 11, "%IB100") \
    E(X, RES0__INSTANCE0.QX0_0, "RES0.INSTANCE0.QX0_0", 15, "%QX0.0") \
    E(X, RES0__INSTANCE0.QX0_1, "RES0.INSTANCE0.QX0_1", 15, "%QX0.1") \
    E(X, RES0__INSTANCE0.QX1_0, "RES0.INSTANCE0.QX1_0", 15, "%QX1.0") \
    E(X, RES0__INSTANCE0.QW1, "RES0.INSTANCE0.QW1", 12, "%QW1") \
    E(X, RES0__INSTANCE0.QD1, "RES0.INSTANCE0.QD1", 0, "%QD1") \
    E(X, RES0__INSTANCE0.QD2, "RES0.INSTANCE0.QD2", 8, "%QD2") \
    E(X, RES0__INSTANCE0.QL2, "RES0.INSTANCE0.QL2", 5, "%QL2") \
    E(X, RES0__INSTANCE0.QD6, "RES0.INSTANCE0.QD6", 4, "%QD6") \
    E(X, RES0__INSTANCE0.QD7, "RES0.INSTANCE0.QD7", 4, "%QD7") \
    E(X, RES0__INSTANCE0.QW20[0], "RES0.INSTANCE0.QW20", 3, "%QW20") \
    E(X, RES0__INSTANCE0.QW20[1], "RES0.INSTANCE0.QW21", 3, "%QW21") \
    E(X, RES0__INSTANCE0.QW20[2], "RES0.INSTANCE0.QW22", 3, "%QW22") \
    E(X, RES0__INSTANCE0.QW20[3], "RES0.INSTANCE0.QW23", 3, "%QW23") \
    E(X, RES0__INSTANCE0.QB100, "RES0.INSTANCE0.QB100", 11, "%QB100") \
    E(X, RES0__INSTANCE0.MW0, "RES0.INSTANCE0.MW0", 3, "%MW0") \
    E(X, RES0__INSTANCE0.MW1, "RES0.INSTANCE0.MW1", 3, "%MW1") \
    E(X, RES0__INSTANCE0.MW2, "RES0.INSTANCE0.MW2", 3, "%MW2") \
    E(X, RES0__INSTANCE0.MD2, "RES0.INSTANCE0.MD2", 4, "%MD2")
// clang-format on

// The variable table's X(cell, path, type code): the located variables, then SCANS.
#define IO_APP_AS_VARIABLE(X, cell, path, code, address) X(cell, path, code)
#define IO_APP_VARIABLES(X)                       \
    IO_APP_LOCATED_ENTRIES(IO_APP_AS_VARIABLE, X) \
    X(RES0__INSTANCE0.SCANS, "RES0.INSTANCE0.SCANS", 4)
