// A test application for the Python bridge: three evaluation instances (the bridge's table gets
// three slots, unless built as the one-slot variant), a program that runs nothing (the tests run
// the bodies themselves, as the PLC thread) and no-op debug hooks.
#pragma once

#include "python/py_ext.h"

namespace bridge_app {

constexpr int kInstances = 3;
extern PYTHON_EVAL evals[kInstances];  // initialised by config_init__

}  // namespace bridge_app
