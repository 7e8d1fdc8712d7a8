// Writers and readers hammering one level of the log at once. Shared by the test linked with the
// runtime's objects and the test of the loaded module.
#pragma once

#include <cstdint>

namespace log_stress {

// The four operations, linked in or looked up in the loaded module.
struct Api {
    int32_t (*log)(uint8_t level, const char* message, uint32_t size);
    uint32_t (*count)(uint8_t level);
    uint32_t (*get)(uint8_t level, uint32_t wanted, char* buffer, uint32_t capacity, uint32_t* tick,
                    uint32_t* tv_sec, uint32_t* tv_nsec);
    void (*reset)();
};

struct Settings {
    uint8_t level = 2;
    int writers = 4;
    int readers = 2;
    uint32_t messages_per_writer = 20000;
};

// Resets the log, runs the writers and readers, and checks with GoogleTest assertions that every
// message a reader found is whole (unless newer records may have overwritten it during the copy),
// that a number always names the same message, that each writer's messages bear increasing
// numbers, and, once all writers are done, that the newest messages are all found, consecutive,
// and that nothing older is.
void run(const Api& api, const Settings& settings);

}  // namespace log_stress
