// The log printer: follows the module's four log rings and prints every new message once, in
// order of its number, with its level, number, tick and wall time. Messages that newer ones
// overwrote before they could be read are reported as a count per level.
//
// It reads with GetLogCount and GetLogMessage only. A message that cannot be read although a newer
// one can has either been overwritten or is still being copied by a writer that claimed its space
// (a transient state); it counts as lost only when it is still missing at the next poll, or at
// the final poll, when no writer is left.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "host/module.h"
#include "host/output.h"

namespace host {

class LogPrinter {
  public:
    LogPrinter(const ModuleApi& api, Output& output);
    ~LogPrinter();

    // Polls every `period` on a thread of its own until stop().
    void start(std::chrono::milliseconds period);
    // Ends the thread, then reads what is left (final poll).
    void stop();

    // One pass over the four levels; `final`: nothing writes any more, so a gap is lost at once.
    void poll(bool final);
    // Prints every message the rings still hold, oldest first, without changing what poll prints.
    void print_held();

    uint64_t printed() const { return printed_.load(std::memory_order_relaxed); }
    uint64_t lost() const { return lost_.load(std::memory_order_relaxed); }

  private:
    struct Level {
        uint32_t next = 0;      // number of the next message to print
        bool gap_seen = false;  // `next` was missing while a newer message was readable
    };
    enum class Read { found, missing };
    enum class Print { no, fresh, held };
    Read read(uint8_t level, uint32_t number, Print print);
    bool readable(uint8_t level, uint32_t number);
    // The oldest readable message in [low, high]; `high` is readable.
    uint32_t oldest_readable(uint8_t level, uint32_t low, uint32_t high);
    void poll_level(uint8_t level, bool final);

    const ModuleApi& api_;
    Output& output_;
    std::mutex poll_lock_;  // poll and print_held share the buffer
    std::array<Level, LOG_LEVEL_COUNT> levels_{};
    std::vector<char> buffer_;
    std::atomic<uint64_t> printed_{0};
    std::atomic<uint64_t> lost_{0};
    std::jthread thread_;
};

}  // namespace host
