// The standard functions that the library blocks call, in the generated calling form of
// extensible standard functions: EN, ENO (may be null), the number of operands, the first operand
// in its own type, then the further operands as variable arguments, each widened by the caller to
// an unsigned 32-bit word. With EN FALSE they store FALSE through ENO, read no operand and return
// 0; with EN TRUE they store TRUE through ENO first. Private to the module (not exported).
#pragma once

#include "variables/iec_types.h"

extern "C" {

// The sum of all operands, modulo 65536; with fewer than two operands, the first.
IEC_UINT ADD__UINT__UINT(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT operand_count, IEC_UINT first, ...);
// TRUE when every further operand equals the first (TRUE with fewer than two operands); stops
// reading at the first that differs.
IEC_BOOL EQ__BOOL__UINT(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT operand_count, IEC_UINT first, ...);
// TRUE (1) when every operand is non-zero, else FALSE (0); with fewer than two operands, the first
// unchanged. Stops reading at the first FALSE.
IEC_BOOL AND__BOOL__BOOL(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT operand_count, IEC_BOOL first, ...);

}  // extern "C"
