// The generated configuration: its entry points and the timing values of the runtime.
#pragma once

#include "runtime/hooks.h"      // config_init__, config_run__
#include "runtime/lifecycle.h"  // common_ticktime__, greatest_tick_count__
