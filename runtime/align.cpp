// Not built yet.
#include "runtime/plc_main.h"
