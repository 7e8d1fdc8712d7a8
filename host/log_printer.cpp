#include "host/log_printer.h"

#include <chrono>
#include <ctime>

namespace host {

namespace {

// The stamps are written only for a message that was found: a tv_nsec outside 0..999,999,999
// left in place tells a missing message from a found one of size 0 (both return 0).
constexpr uint32_t kNotWritten = 0xFFFFFFFF;

std::string wall_time(uint32_t seconds, uint32_t nanoseconds) {
    std::time_t t = static_cast<int32_t>(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03uZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  nanoseconds / 1000000);
    return text;
}

// Control characters shown as \xNN, so one message stays one line.
std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

LogPrinter::LogPrinter(const ModuleApi& api, Output& output)
    : api_(api), output_(output), buffer_(LOG_MESSAGE_MAX + 1) {}

LogPrinter::~LogPrinter() {
    if (thread_.joinable()) stop();
}

void LogPrinter::start(int period_ms) {
    thread_ = std::thread([this, period_ms] {
        std::unique_lock<std::mutex> guard(stop_lock_);
        while (!stopping_) {
            guard.unlock();
            poll(false);
            guard.lock();
            stop_signal_.wait_for(guard, std::chrono::milliseconds(period_ms),
                                  [this] { return stopping_; });
        }
    });
}

void LogPrinter::stop() {
    {
        std::lock_guard<std::mutex> guard(stop_lock_);
        stopping_ = true;
    }
    stop_signal_.notify_all();
    if (thread_.joinable()) thread_.join();
    poll(true);
}

void LogPrinter::poll(bool final) {
    std::lock_guard<std::mutex> guard(poll_lock_);
    for (uint8_t level = 0; level < LOG_LEVEL_COUNT; ++level)
        poll_level(level, final);
}

LogPrinter::Read LogPrinter::read(uint8_t level, uint32_t number, Print print) {
    uint32_t tick = 0;
    uint32_t seconds = 0;
    uint32_t nanoseconds = kNotWritten;
    uint32_t size =
        api_.GetLogMessage(level, number, buffer_.data(), static_cast<uint32_t>(buffer_.size()),
                           &tick, &seconds, &nanoseconds);
    if (size == 0 && nanoseconds == kNotWritten) return Read::missing;
    if (print == Print::no) return Read::found;
    std::string text(buffer_.data(), std::min<size_t>(size, buffer_.size()));
    // The module's own messages carry their terminating zero byte.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    std::string time = wall_time(seconds, nanoseconds);
    output_.emit(Event(print == Print::held ? "held_log" : "log")
                     .number("level", level)
                     .unsigned_number("number", number)
                     .unsigned_number("tick", tick)
                     .text("time", time)
                     .text("text", text),
                 std::string(print == Print::held ? "held " : "") + "log " + std::to_string(level) +
                     " #" + std::to_string(number) + " tick " + std::to_string(tick) + " " + time +
                     ": " + printable(text));
    return Read::found;
}

bool LogPrinter::readable(uint8_t level, uint32_t number) {
    return read(level, number, Print::no) == Read::found;
}

uint32_t LogPrinter::oldest_readable(uint8_t level, uint32_t low, uint32_t high) {
    // Readability only grows toward the newest message, which is readable.
    while (low < high) {
        uint32_t middle = low + (high - low) / 2;
        if (readable(level, middle)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

void LogPrinter::poll_level(uint8_t level, bool final) {
    Level& state = levels_[level];
    uint32_t count = api_.GetLogCount(level);
    if (count < state.next) {
        // ResetLogCount: numbering starts again at 0.
        output_.emit(Event("log_reset").number("level", level),
                     "log " + std::to_string(level) + ": the message count was reset");
        state = Level{};
    }
    while (state.next < count) {
        if (read(level, state.next, Print::fresh) == Read::found) {
            printed_.fetch_add(1, std::memory_order_relaxed);
            state.next++;
            state.gap_seen = false;
            continue;
        }
        // Missing: lost only when a newer message can be read (else the newest record is still
        // being written, and everything waits for it), and not just being written itself.
        uint32_t newest = count - 1;
        if (!readable(level, newest)) break;
        if (!final && !state.gap_seen) {
            state.gap_seen = true;
            break;
        }
        uint32_t low = oldest_readable(level, state.next + 1, newest);
        uint32_t missing = low - state.next;
        lost_.fetch_add(missing, std::memory_order_relaxed);
        output_.emit(Event("lost")
                         .number("level", level)
                         .unsigned_number("first", state.next)
                         .unsigned_number("count", missing),
                     "log " + std::to_string(level) + ": " + std::to_string(missing) +
                         (missing == 1 ? " message" : " messages") + " lost (#" +
                         std::to_string(state.next) + " to #" + std::to_string(low - 1) +
                         ", overwritten before they were read)");
        state.next = low;
        state.gap_seen = false;
    }
}

void LogPrinter::print_held() {
    std::lock_guard<std::mutex> guard(poll_lock_);
    for (uint8_t level = 0; level < LOG_LEVEL_COUNT; ++level) {
        uint32_t count = api_.GetLogCount(level);
        if (count == 0 || !readable(level, count - 1)) continue;
        for (uint32_t number = oldest_readable(level, 0, count - 1); number < count; ++number)
            read(level, number, Print::held);
    }
}

}  // namespace host
