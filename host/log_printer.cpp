#include "host/log_printer.h"

#include "host/events.h"
#include "host/stoppable.h"

namespace host {

namespace {

// The stamps are written only for a message that was found: a tv_nsec outside 0..999,999,999
// left in place tells a missing message from a found one of size 0 (both return 0).
constexpr uint32_t kNotWritten = 0xFFFFFFFF;

}  // namespace

LogPrinter::LogPrinter(const ModuleApi& api, Output& output)
    : api_(api), output_(output), buffer_(LOG_MESSAGE_MAX + 1) {}

LogPrinter::~LogPrinter() {
    if (thread_.joinable()) stop();
}

void LogPrinter::start(std::chrono::milliseconds period) {
    thread_ = std::jthread([this, period](std::stop_token stop) {
        do {
            poll(false);
        } while (sleep_for(stop, period));
    });
}

void LogPrinter::stop() {
    thread_.request_stop();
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
    output_.emit(event::Log{.held = print == Print::held,
                            .level = level,
                            .number = number,
                            .tick = tick,
                            .seconds = seconds,
                            .nanoseconds = nanoseconds,
                            .text = std::move(text)});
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
        output_.emit(event::LogReset{level});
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
        output_.emit(event::Lost{.level = level, .first = state.next, .count = missing});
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
