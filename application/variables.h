// The application's variables, one line each: the source of both the variable table and the
// variable list that the build writes next to the module.
//
//   X(cell, IEC path, type code)
#pragma once

#define PLC_APPLICATION_VARIABLES(X)                                 \
    X(RES0__INSTANCE0.ENABLE, "RES0.INSTANCE0.ENABLE", 15)           \
    X(RES0__INSTANCE0.PERMIT, "RES0.INSTANCE0.PERMIT", 15)           \
    X(RES0__INSTANCE0.SET_A, "RES0.INSTANCE0.SET_A", 15)             \
    X(RES0__INSTANCE0.DISABLED, "RES0.INSTANCE0.DISABLED", 15)       \
    X(RES0__INSTANCE0.ALWAYS_TRUE, "RES0.INSTANCE0.ALWAYS_TRUE", 15) \
    X(RES0__INSTANCE0.LATCH_OUT, "RES0.INSTANCE0.LATCH_OUT", 15)     \
    X(RES0__INSTANCE0.LATCH, "RES0.INSTANCE0.LATCH", 15)             \
    X(RES0__INSTANCE0.SET_B, "RES0.INSTANCE0.SET_B", 15)             \
    X(RES0__INSTANCE0.RESET, "RES0.INSTANCE0.RESET", 15)
