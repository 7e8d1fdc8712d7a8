// The retain store's exported names as a host finds them in the loaded module, with its record as a
// host declares it (the layout of the module's retain_info).
#pragma once

#include <cstdint>
#include <cstdio>

#include "tests/support/module.h"

// The module's own record is read through this declaration, so the order and width of the fields
// must match it exactly. With 64-bit pointers id_bytes lies at offset 8, data_offset at 16 and
// header_crc at 20.
struct RetainInfo {
    uint32_t data_size;
    uint32_t id_size;
    uint8_t* id_bytes;
    uint32_t data_offset;
    uint32_t header_crc;
};

// Looks up every name once, at construction. A missing name fails the test without stopping it and
// leaves a null pointer here. The Module is not kept alive by this object and must outlive any use
// of the pointers.
struct RetainNames {
    explicit RetainNames(const Module& m)
        : GenerateCRC32Sum(m.get<uint32_t(const void*, uint32_t, uint32_t)>("GenerateCRC32Sum")),
          InitRetain(m.get<void()>("InitRetain")),
          CheckRetainBuffer(m.get<int32_t()>("CheckRetainBuffer")),
          RetainSaveNeeded(m.get<int32_t()>("RetainSaveNeeded")),
          InValidateRetainBuffer(m.get<void()>("InValidateRetainBuffer")),
          Retain(m.get<void(uint32_t, uint32_t, const void*)>("Retain")),
          ValidateRetainBuffer(m.get<void()>("ValidateRetainBuffer")),
          Remind(m.get<void(uint32_t, uint32_t, void*)>("Remind")),
          CleanupRetain(m.get<void()>("CleanupRetain")),
          startPLC(m.get<int32_t(int32_t, char**)>("startPLC")),
          stopPLC(m.get<int32_t()>("stopPLC")),
          PLC_ID(m.get<char*>("PLC_ID")),
          PLC_shutdown(m.get<int32_t>("PLC_shutdown")),
          retain_info(m.get<RetainInfo>("retain_info")),
          retain_buffer(m.get<std::FILE*>("retain_buffer")),
          rb_file(m.get<const char>("rb_file")),
          rb_file_bckp(m.get<const char>("rb_file_bckp")) {}

    uint32_t (*GenerateCRC32Sum)(const void*, uint32_t, uint32_t);
    void (*InitRetain)();
    int32_t (*CheckRetainBuffer)();
    int32_t (*RetainSaveNeeded)();
    void (*InValidateRetainBuffer)();
    void (*Retain)(uint32_t, uint32_t, const void*);
    void (*ValidateRetainBuffer)();
    void (*Remind)(uint32_t, uint32_t, void*);
    void (*CleanupRetain)();
    int32_t (*startPLC)(int32_t, char**);
    int32_t (*stopPLC)();
    // For a variable the lookup yields its address: assigning to *PLC_ID changes the module's own
    // pointer, and reading *retain_buffer gives its current stream.
    char** PLC_ID;
    int32_t* PLC_shutdown;
    RetainInfo* retain_info;
    std::FILE** retain_buffer;
    // These two symbols are character arrays, so the address found is already the text and takes
    // no further dereference.
    const char* rb_file;
    const char* rb_file_bckp;
};
