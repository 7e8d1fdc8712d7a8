// Writes the variable list of a module: one line per entry of its variable table (number, IEC
// path, type code, type name; variables/variable_list_format.h), without details. Built once per
// module from the X-macro list that also builds the table, named by PLC_VARIABLE_LIST_HEADER and
// PLC_VARIABLE_LIST, so the two cannot disagree.
//
//   usage: <generator> OUTPUT
#include <cstdio>

#include "variables/plc_variables.h"
#include "variables/variable_list_format.h"
#include PLC_VARIABLE_LIST_HEADER

namespace {

struct Entry {
    const char* path;
    int32_t type_code;
};

#define PLC_LIST_ENTRY(cell, path, code) {path, code},
constexpr Entry kEntries[] = {PLC_VARIABLE_LIST(PLC_LIST_ENTRY)};
#undef PLC_LIST_ENTRY

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fputs(plc::list_header(), out);
    uint32_t number = 0;
    for (const Entry& entry : kEntries) {
        const char* type = plc::is_valid_type_code(entry.type_code)
                               ? plc::kBaseTypes[static_cast<uint32_t>(entry.type_code) % 20].name
                               : "-";
        std::fputs(plc::format_list_line(number++, entry.path, entry.type_code, type, {}).c_str(),
                   out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
