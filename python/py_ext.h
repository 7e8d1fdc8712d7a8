// The Python bridge: evaluation requests of function blocks, handed to the host's Python worker.
//
// The hooks that the scan calls are declared in runtime/plc_main.h.
#pragma once

#include "runtime/plc_main.h"
