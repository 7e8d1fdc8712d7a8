#include "host/watcher.h"

#include <cstring>

#include "host/events.h"
#include "host/stoppable.h"

namespace host {

Watcher::Watcher(const ModuleApi& api, const std::vector<Variable>& variables, Output& output,
                 bool between_scans)
    : api_(api),
      variables_(variables),
      output_(output),
      between_scans_(between_scans),
      watched_(variables.size(), false),
      registered_(variables.size(), false),
      forced_(variables.size()),
      printed_(variables.size()) {}

Watcher::~Watcher() {
    if (thread_.joinable()) {
        stopping();
        join();
    }
}

void Watcher::print_force(const Variable& variable, const Value& value) {
    output_.emit(event::Force{variable, as_sampled(variable.type_code, value)});
}

void Watcher::print_watch(const Variable& variable) {
    output_.emit(event::Watch{variable});
}

Value Watcher::as_sampled(int32_t type_code, const Value& value) {
    if (!plc::is_string_type(type_code) || value.empty()) return value;
    uint32_t size = sample_copy_size(type_code, value.data(), static_cast<uint32_t>(value.size()));
    return Value(value.begin(), value.begin() + size);
}

void Watcher::force_before_start(const Variable& variable, const Value& value) {
    api_.RegisterDebugVariable(variable.number, value.data());
    registered_[variable.number] = true;
    forced_[variable.number] = value;
    print_force(variable, value);
}

void Watcher::watch_before_start(const Variable& variable) {
    if (watched_[variable.number]) return;
    watched_[variable.number] = true;
    registered_[variable.number] = true;
    print_watch(variable);
}

void Watcher::start() {
    api_.suspendDebug(0);
    for (const Variable& variable : variables_) {
        const std::optional<Value>& force = forced_[variable.number];
        if (force) {
            api_.RegisterDebugVariable(variable.number, force->data());
        } else if (registered_[variable.number]) {
            api_.RegisterDebugVariable(variable.number, nullptr);
        }
    }
    api_.resumeDebug();
    if (between_scans_) return;
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    stop_ = thread_.get_stop_source();
}

bool Watcher::take_sample() {
    uint32_t tick = 0;
    uint32_t size = 0;
    void* buffer = nullptr;
    if (api_.GetDebugData(&tick, &size, &buffer) != 0) return false;
    decode(tick, static_cast<const uint8_t*>(buffer), size, false);
    api_.FreeDebugData();
    return true;
}

void Watcher::start_for_stop() {
    thread_ = std::jthread([this, stop = stop_.get_token()] { run(stop); });
}

void Watcher::stopping() {
    stop_.request_stop();
}

void Watcher::join() {
    if (thread_.joinable()) thread_.join();
}

void Watcher::run(const std::stop_token& stop) {
    for (;;) {
        uint32_t tick = 0;
        uint32_t size = 0;
        void* buffer = nullptr;
        // Fails once the stop has closed the semaphores.
        if (api_.GetDebugData(&tick, &size, &buffer) != 0) break;
        bool last = stop.stop_requested();
        if (between_scans_) {
            // Every sample up to the stop's empty one; the thread ends when the wait fails.
            decode(tick, static_cast<const uint8_t*>(buffer), size, last);
            api_.FreeDebugData();
            continue;
        }
        decode(tick, static_cast<const uint8_t*>(buffer), size, last);
        if (!last) apply_requests();
        api_.FreeDebugData();
        if (last) break;
    }
}

void Watcher::decode(uint32_t tick, const uint8_t* bytes, uint32_t size, bool last) {
    // Check the layout first: a sample is decoded whole or not at all. Nothing here allocates once
    // every registered variable has been seen: a virtual run decodes every scan's sample.
    copies_.clear();
    size_t expected = 0;
    uint32_t offset = 0;
    bool fits = true;
    for (const Variable& variable : variables_) {
        if (!registered_[variable.number]) continue;
        ++expected;
        if (!fits) continue;
        uint32_t copy = sample_copy_size(variable.type_code, bytes + offset, size - offset);
        if (copy == 0) {
            fits = false;
            continue;
        }
        copies_.push_back(Copy{variable.number, offset, copy});
        offset += copy;
    }
    if (copies_.size() != expected || offset != size) {
        // The stop's empty sample, or a sample of another set (not expected to happen).
        if (!(size == 0 && last)) undecodable_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    samples_.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> guard(lock_);
        latest_sample_.assign(bytes, bytes + size);
        latest_copies_ = copies_;
        ++sample_count_;
    }
    changed_.notify_all();
    if (sample_listener_) {
        sampled_.clear();
        for (const Copy& copy : copies_) {
            if (watched_[copy.number])
                sampled_.push_back(SampledValue{copy.number, bytes + copy.offset, copy.size});
        }
        sample_listener_(tick, sampled_);
    }
    for (const Copy& copy : copies_) {
        if (!watched_[copy.number]) continue;
        std::optional<Value>& printed = printed_[copy.number];
        const uint8_t* value = bytes + copy.offset;
        if (printed && printed->size() == copy.size &&
            std::memcmp(printed->data(), value, copy.size) == 0)
            continue;
        printed = Value(value, value + copy.size);
        changes_.fetch_add(1, std::memory_order_relaxed);
        output_.emit(event::Sample{tick, variables_[copy.number], *printed});
    }
}

bool Watcher::request(std::function<void()> change) {
    std::stop_token stop = stop_.get_token();
    if (between_scans_) {
        if (stop.stop_requested()) return false;
        api_.suspendDebug(0);
        change();
        api_.resumeDebug();
        return true;
    }
    std::unique_lock<std::mutex> guard(lock_);
    if (stop.stop_requested()) return false;
    requests_.push_back(std::move(change));
    uint64_t mine = ++requested_;
    return changed_.wait(guard, stop, [&] { return applied_ >= mine; });
}

void Watcher::apply_requests() {
    std::vector<std::function<void()>> pending;
    {
        std::lock_guard<std::mutex> guard(lock_);
        pending.swap(requests_);
    }
    if (pending.empty()) return;
    api_.suspendDebug(0);
    for (auto& change : pending)
        change();
    api_.resumeDebug();
    {
        std::lock_guard<std::mutex> guard(lock_);
        applied_ += pending.size();
    }
    changed_.notify_all();
}

bool Watcher::apply(std::vector<Change> changes) {
    if (changes.size() == 1) return request(std::move(changes.front()));
    return request([changes = std::move(changes)] {
        for (const Change& change : changes)
            change();
    });
}

Watcher::Change Watcher::watch_change(const Variable& variable) {
    return [this, number = variable.number] {
        if (!registered_[number]) api_.RegisterDebugVariable(number, nullptr);
        registered_[number] = true;
        if (!watched_[number]) {
            watched_[number] = true;
            print_watch(variables_[number]);
        }
    };
}

Watcher::Change Watcher::unwatch_change(const Variable& variable) {
    return [this, number = variable.number] {
        if (!watched_[number]) return;
        watched_[number] = false;
        printed_[number].reset();
        output_.emit(event::Unwatch{variables_[number]});
    };
}

Watcher::Change Watcher::force_change(const Variable& variable, const Value& value) {
    return [this, number = variable.number, value] {
        api_.RegisterDebugVariable(number, value.data());
        registered_[number] = true;
        forced_[number] = value;
        print_force(variables_[number], value);
    };
}

Watcher::Change Watcher::change(const Command& command) {
    switch (command.kind) {
        case Command::Kind::watch:
            return watch_change(*command.variable);
        case Command::Kind::unwatch:
            return unwatch_change(*command.variable);
        case Command::Kind::force:
            return force_change(*command.variable, command.value);
        case Command::Kind::release:
            break;
    }
    return release_change();
}

Watcher::Change Watcher::release_change() {
    return [this] {
        api_.ResetDebugVariables();
        size_t watching = 0;
        for (const Variable& variable : variables_) {
            forced_[variable.number].reset();
            registered_[variable.number] = watched_[variable.number];
            if (watched_[variable.number]) {
                api_.RegisterDebugVariable(variable.number, nullptr);
                ++watching;
            }
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            latest_sample_.clear();
            latest_copies_.clear();
        }
        output_.emit(event::Release{watching});
    };
}

void Watcher::sample(const Variable& variable) {
    request([this, variable] {
        if (registered_[variable.number]) return;
        api_.RegisterDebugVariable(variable.number, nullptr);
        registered_[variable.number] = true;
    });
}

bool Watcher::latest_is(uint32_t number, const Value& wanted) const {
    for (const Copy& copy : latest_copies_) {
        if (copy.number != number) continue;
        return copy.size == wanted.size() &&
               std::memcmp(latest_sample_.data() + copy.offset, wanted.data(), copy.size) == 0;
    }
    return false;
}

bool Watcher::shows(const Variable& variable, const Value& value) {
    Value wanted = as_sampled(variable.type_code, value);
    std::lock_guard<std::mutex> guard(lock_);
    return latest_is(variable.number, wanted);
}

bool Watcher::wait_for_value(const Variable& variable, const Value& value,
                             std::chrono::milliseconds timeout, const std::stop_token& interrupt) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!request([this, variable] {
            if (registered_[variable.number]) return;
            api_.RegisterDebugVariable(variable.number, nullptr);
            registered_[variable.number] = true;
        })) {
        return false;
    }
    Value wanted = as_sampled(variable.type_code, value);
    EitherStop ended(stop_.get_token(), interrupt);
    std::unique_lock<std::mutex> guard(lock_);
    uint64_t from = sample_count_;
    return changed_.wait_until(guard, ended.token(), deadline, [&] {
        return sample_count_ > from && latest_is(variable.number, wanted);
    });
}

}  // namespace host
