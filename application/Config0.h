// The generated configuration: its entry points and the timing values of the runtime.
#pragma once

#include "runtime/plc_main.h"  // config_init__, config_run__, common_ticktime__, ...
