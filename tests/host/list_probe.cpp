// The retain probe with a list of its own (quenbar_variable_list) that LIST_PROBE_DEFECT spoils:
// "duplicate" names a variable twice, "blank" gives a path with a blank, "null" none at all,
// "types" a type code that the table does not have; unset, the list is right.
#include <cstdlib>
#include <string_view>

#include "tests/host/retain_probe.h"
#include "variables/plc_variables.h"

namespace {

quenbar_variable entries[] = {
    {"RES0.INSTANCE0.COUNTER", 4},
    {"RES0.INSTANCE0.SETPOINT", 3},
    {"RES0.INSTANCE0.LABEL", 16},
    {"RES0.INSTANCE0.FLAG", 15},
};

}  // namespace

extern "C" const quenbar_variable* quenbar_variable_list(uint32_t* count) {
    const char* defect = std::getenv("LIST_PROBE_DEFECT");
    std::string_view which = defect != nullptr ? defect : "";
    if (which == "duplicate") entries[3].path = "res0.instance0.counter";
    if (which == "blank") entries[1].path = "RES0.INSTANCE0.SET POINT";
    if (which == "null") entries[2].path = nullptr;
    if (which == "types") entries[0].type_code = 7;
    *count = 4;
    return entries;
}
