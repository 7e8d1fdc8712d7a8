// The application of the process image's benchmark: 1 KiB of inputs and 1 KiB of outputs, 256
// DWORDs each (%ID0..%ID255, %QD0..%QD255), and a program that copies every input + 1 to its
// output.
#include <array>

#include "io/process_image.h"
#include "runtime/plc_main.h"
#include "tests/support/one_program.h"

// The resource RES0 holds one PROGRAM0, whose cells serve as both the program's variables and the
// located variables of the process image. PROGRAM0_init__ zeroes them, and PROGRAM0_body__ reads
// IN and writes OUT in each call. The kLocated table ties the address of each cell to a place in
// the image.
constexpr int kWords = 256;

struct PROGRAM0 {
    value_cell<IEC_DWORD> IN[kWords];
    value_cell<IEC_DWORD> OUT[kWords];
};

extern "C" {
PLC_EXPORT extern PROGRAM0 RES0__INSTANCE0;
PLC_EXPORT extern IEC_BOOL TASK0;
PLC_EXPORT void RES0_init__();
PLC_EXPORT void RES0_run__(uint32_t tick);
PLC_EXPORT void PROGRAM0_init__(PROGRAM0* instance, IEC_BOOL retain);
PLC_EXPORT void PROGRAM0_body__(PROGRAM0* instance);

void PROGRAM0_init__(PROGRAM0* p, IEC_BOOL retain) {
    for (int i = 0; i < kWords; ++i) {
        plc::cell_init(p->IN[i], IEC_DWORD{0}, retain);
        plc::cell_init(p->OUT[i], IEC_DWORD{0}, retain);
    }
}

void PROGRAM0_body__(PROGRAM0* p) {
    for (int i = 0; i < kWords; ++i)
        plc::cell_set(p->OUT[i], static_cast<IEC_DWORD>(plc::cell_get(p->IN[i]) + 1));
}
}

PLC_ONE_PROGRAM_RESOURCE(0)
PLC_ONE_PROGRAM_CONFIGURATION()

namespace {
constexpr auto make_located() {
    std::array<plc::io::Located, 2 * kWords> table{};
    for (uint32_t i = 0; i < kWords; ++i) {
        // Entries 0 to 255 are inputs and 256 to 511 outputs. The last field steps by 4 bytes per
        // DWORD: i = 255 gives 1020, so the last cell ends at 1024, the size passed below for each
        // area.
        table[i] = {&RES0__INSTANCE0.IN[i],
                    kBaseDWORD,
                    {plc::io::Area::input, plc::io::Width::dword, 0, 4 * i}};
        table[kWords + i] = {&RES0__INSTANCE0.OUT[i],
                             kBaseDWORD,
                             {plc::io::Area::output, plc::io::Width::dword, 0, 4 * i}};
    }
    return table;
}
constexpr auto kLocated = make_located();
}  // namespace

PLC_DEFINE_PROCESS_IMAGE(kLocated, 1024, 1024, 0)
