/*
 * Turns the module's debug samples into printed changes, a listener feed and answers for waiting
 * threads, and carries out changes to what is registered and forced. A sample enters through
 * take_sample or the run loop, is decoded, and is given back after due sets and queued requests
 * have altered the registrations for the next one. The change builders return closures; request
 * runs them at once in a virtual run and otherwise queues them and waits. lock_ covers the queue,
 * the answers and the latest sample, while the registration and force vectors rely on one thread
 * at a time.
 */
#include "host/watcher.h"

#include <algorithm>
#include <cstring>

#include "host/events.h"
#include "host/stoppable.h"

namespace host {

namespace {

// Samples after a set's force until one shows a whole scan with it: the first may come from a scan
// that was already running when the force was made. In a virtual run the force falls between two
// scans, so the next scan's sample shows a whole one.
constexpr int kSetSamples = 2;
constexpr int kSetSamplesBetweenScans = 1;

}  // namespace

// The vectors are indexed by variable number and variables_ is too, so entry n of the list must
// have number n. The module interface, list and output are held by reference and must outlive the
// watcher.
Watcher::Watcher(const ModuleApi& api, const std::vector<Variable>& variables, Output& output,
                 bool between_scans)
    : api_(api),
      variables_(variables),
      output_(output),
      between_scans_(between_scans),
      printing_(variables.size(), false),
      paging_(variables.size(), false),
      registered_(variables.size(), false),
      forced_(variables.size()),
      printed_(variables.size()) {}

Watcher::~Watcher() {
    // The stop request does not reach into GetDebugData, so join returns only after a further
    // sample or once that call fails; in a virtual run it takes the failure.
    if (thread_.joinable()) {
        stopping();
        join();
    }
}

void Watcher::print_force(const Variable& variable, const Value& value) {
    output_.emit(event::Force{variable, as_sampled(variable.type_code, value)});
}

Value Watcher::as_sampled(int32_t type_code, const Value& value) {
    // Comparisons check sizes first, so a STRING must be cut to what a sample carries: with length
    // byte 2 it becomes 3 bytes. An empty value has no length byte to read and is returned as it
    // is.
    if (!plc::is_string_type(type_code) || value.empty()) return value;
    uint32_t size = sample_copy_size(type_code, value.data(), static_cast<uint32_t>(value.size()));
    return Value(value.begin(), value.begin() + size);
}

// The value is kept in forced_ as well as handed to the module, because start() writes it again
// from there.
void Watcher::force_before_start(const Variable& variable, const Value& value) {
    api_.RegisterDebugVariable(variable.number, value.data());
    registered_[variable.number] = true;
    forced_[variable.number] = value;
    print_force(variable, value);
}

void Watcher::set_before_start(const Variable& variable, const Value& value) {
    // Read before the flag is set below; otherwise the set would look as if the variable had been
    // registered all along and it would stay so afterwards.
    bool was_registered = registered_[variable.number];
    api_.RegisterDebugVariable(variable.number, value.data());
    registered_[variable.number] = true;
    // Request 0 means that nobody waits for this set to be taken.
    setting_.push_back(Setting{variable.number, value,
                               between_scans_ ? kSetSamplesBetweenScans : kSetSamples, 0,
                               was_registered});
}

// Marks the variable without calling the module: the registration itself is made by register_again
// in start(). A repeated watch emits no second event.
void Watcher::watch_before_start(const Variable& variable) {
    if (printing_[variable.number]) return;
    printing_[variable.number] = true;
    registered_[variable.number] = true;
    output_.emit(event::Watch{variable});
}

void Watcher::register_again() {
    // The forces first: the moments in which they are not forced are as few as can be.
    for (const Variable& variable : variables_) {
        if (forced_[variable.number])
            api_.RegisterDebugVariable(variable.number, forced_[variable.number]->data());
    }
    for (const Setting& set : setting_)
        api_.RegisterDebugVariable(set.number, set.value.data());
    // Here a null value registers the entry for sampling without giving it a value. Forced entries
    // are skipped, since the first pass has registered them.
    for (const Variable& variable : variables_) {
        if (registered_[variable.number] && !forced_[variable.number])
            api_.RegisterDebugVariable(variable.number, nullptr);
    }
}

void Watcher::start() {
    api_.suspendDebug(0);
    register_again();
    api_.resumeDebug();
    if (between_scans_) return;
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    // request and wait_for_value take their tokens from stop_, so calls from other threads must
    // come after this assignment; a token taken earlier would not see stopping().
    stop_ = thread_.get_stop_source();
}

bool Watcher::take_sample() {
    uint32_t tick = 0;
    uint32_t size = 0;
    void* buffer = nullptr;
    if (api_.GetDebugData(&tick, &size, &buffer) != 0) return false;
    decode(tick, static_cast<const uint8_t*>(buffer), size, false);
    // The sets are taken while the sample is still held, so that the next scan fills its sample
    // with the registrations that decode will expect.
    take_sets(tick);
    api_.FreeDebugData();
    return true;
}

// The thread gets the token of stop_ instead of the jthread's own, because stopping() signals
// stop_. Call it after the last take_sample, as both use the same decoding buffers.
void Watcher::start_for_stop() {
    thread_ = std::jthread([this, stop = stop_.get_token()] { run(stop); });
}

void Watcher::stopping() {
    // Also wakes the threads that wait on changed_ with this token. The watcher thread notices
    // when its current GetDebugData returns.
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
        // Read after the wait, so a sample that was awaited when the stop came is still decoded,
        // as the last one.
        bool last = stop.stop_requested();
        if (between_scans_) {
            // Every sample up to the stop's empty one; the thread ends when the wait fails.
            decode(tick, static_cast<const uint8_t*>(buffer), size, last);
            api_.FreeDebugData();
            continue;
        }
        // Decoding comes before the sets and requests, since it needs registered_ as it was when
        // the sample was filled and both of them alter it.
        decode(tick, static_cast<const uint8_t*>(buffer), size, last);
        // On the last sample no change is applied; requests still queued end through their stop
        // token with nullopt.
        if (!last) {
            // The sets first, so that one applied now counts from the next sample on.
            take_sets(tick);
            apply_requests();
        }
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
        // Counting goes on after a copy that does not fit, so the count then differs from copies_
        // and the sample is rejected below.
        ++expected;
        if (!fits) continue;
        // Copies lie back to back in table order: sizes 1 and 3 get offsets 0 and 1, and the
        // sample must then be exactly 4 bytes long.
        uint32_t copy = sample_copy_size(variable.type_code, bytes + offset, size - offset);
        if (copy == 0) {
            fits = false;
            continue;
        }
        copies_.push_back(Copy{variable.number, offset, copy});
        offset += copy;
    }
    // With nothing registered an empty sample passes this test and counts as decoded.
    if (copies_.size() != expected || offset != size) {
        // The stop's empty sample, or a sample of another set (not expected to happen).
        if (!(size == 0 && last)) undecodable_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    samples_.fetch_add(1, std::memory_order_relaxed);
    {
        // Published under the lock for shows and wait_for_value, which run on other threads in a
        // real run; the count lets a waiter tell a new sample from the one it already had.
        std::lock_guard<std::mutex> guard(lock_);
        latest_sample_.assign(bytes, bytes + size);
        latest_copies_ = copies_;
        ++sample_count_;
    }
    changed_.notify_all();
    // Called without lock_. The pointers lead into the module's buffer, so they hold only until
    // the sample is given back after this call.
    if (sample_listener_) {
        sampled_.clear();
        for (const Copy& copy : copies_) {
            if (watched(copy.number))
                sampled_.push_back(SampledValue{copy.number, bytes + copy.offset, copy.size});
        }
        sample_listener_(tick, sampled_);
    }
    for (const Copy& copy : copies_) {
        if (!printing_[copy.number]) continue;
        std::optional<Value>& printed = printed_[copy.number];
        const uint8_t* value = bytes + copy.offset;
        // No value yet means the first sample after a watch is printed whatever it holds. The size
        // test catches strings that differ in length and keeps memcmp within both values.
        if (printed && printed->size() == copy.size &&
            std::memcmp(printed->data(), value, copy.size) == 0)
            continue;
        printed = Value(value, value + copy.size);
        changes_.fetch_add(1, std::memory_order_relaxed);
        output_.emit(event::Sample{tick, variables_[copy.number], *printed});
    }
}

// In a real run this must not be called on the watcher thread: it waits for an answer that only
// that thread gives.
std::optional<std::vector<std::string>> Watcher::request(std::vector<Change> changes) {
    std::stop_token stop = stop_.get_token();
    if (between_scans_) {
        if (stop.stop_requested()) return std::nullopt;
        std::vector<std::string> errors;
        // current_request_ stays 0 on this path, so a set among the changes holds no request and
        // the errors are returned before a scan has taken it.
        api_.suspendDebug(0);
        for (const Change& change : changes) {
            if (std::string error = change(); !error.empty()) errors.push_back(std::move(error));
        }
        api_.resumeDebug();
        return errors;
    }
    std::unique_lock<std::mutex> guard(lock_);
    if (stop.stop_requested()) return std::nullopt;
    // Numbers start at 1, which leaves 0 free for a set without a request.
    uint64_t mine = ++requested_;
    requests_.push_back(Request{mine, std::move(changes)});
    // On a stop the wait gives up unless the answer is already there. A nullopt therefore does not
    // prove that the changes were not made: their sets may still have been pending.
    if (!changed_.wait(guard, stop, [&] { return finished_.contains(mine); })) return std::nullopt;
    // Taking the answer out keeps finished_ from growing with each request.
    auto answer = finished_.extract(mine);
    return std::move(answer.mapped());
}

void Watcher::apply_requests() {
    std::vector<Request> pending;
    {
        // The queue is swapped out so that the changes run without lock_: the full release and
        // finish lock it themselves, and the mutex is not recursive.
        std::lock_guard<std::mutex> guard(lock_);
        pending.swap(requests_);
    }
    if (pending.empty()) return;
    std::vector<std::pair<uint64_t, std::vector<std::string>>> done;
    api_.suspendDebug(0);
    for (Request& request : pending) {
        // Tells set_change which request its set must hold back.
        current_request_ = request.id;
        std::vector<std::string> errors;
        for (const Change& change : request.changes) {
            if (std::string error = change(); !error.empty()) errors.push_back(std::move(error));
        }
        if (holds_.contains(request.id)) {
            held_errors_[request.id] = std::move(errors);  // answered once its sets are taken
        } else {
            done.emplace_back(request.id, std::move(errors));
        }
    }
    current_request_ = 0;
    api_.resumeDebug();
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto& [id, errors] : done)
            finished_[id] = std::move(errors);
    }
    changed_.notify_all();
}

void Watcher::finish(uint64_t request, std::vector<std::string> errors) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        finished_[request] = std::move(errors);
    }
    changed_.notify_all();
}

// Counts down the sets that a request waits for: with two of them, the first leaves 1 and returns,
// the second reaches 0 and answers. The caller must not hold lock_, which finish takes.
void Watcher::unhold(uint64_t request) {
    auto hold = holds_.find(request);
    if (hold == holds_.end() || --hold->second > 0) return;
    holds_.erase(hold);
    // A request whose changes still run is answered when they have (apply_requests).
    auto errors = held_errors_.find(request);
    if (errors == held_errors_.end()) return;
    std::vector<std::string> answer = std::move(errors->second);
    held_errors_.erase(errors);
    finish(request, std::move(answer));
}

void Watcher::take_sets(uint32_t tick) {
    bool due = false;
    // The decrement stands left of the || so that it runs for every set even when one is already
    // due. A count of 2 goes to 1 at the first sample and to 0, due, at the second.
    for (Setting& set : setting_)
        due = --set.samples_left <= 0 || due;
    if (!due) return;
    std::vector<Setting> taken;
    // Due sets leave setting_ before register_again runs, or it would write their values once
    // more.
    std::erase_if(setting_, [&](Setting& set) {
        if (set.samples_left > 0) return false;
        taken.push_back(std::move(set));
        return true;
    });
    // A watch may have begun while the set was held, so the variable stays registered for that
    // reason too.
    for (const Setting& set : taken)
        registered_[set.number] = set.was_registered || watched(set.number);
    api_.suspendDebug(0);
    // This drops every force and registration; register_again restores the wanted ones before
    // debugging resumes.
    api_.ResetDebugVariables();
    register_again();
    api_.resumeDebug();
    for (const Setting& set : taken) {
        const Variable& variable = variables_[set.number];
        output_.emit(event::Set{tick, variable, as_sampled(variable.type_code, set.value)});
        if (set.request != 0) unhold(set.request);
    }
}

void Watcher::drop_set(uint32_t number) {
    auto set = std::find_if(setting_.begin(), setting_.end(),
                            [&](const Setting& s) { return s.number == number; });
    if (set == setting_.end()) return;
    // Copied first, because erase invalidates the iterator. The request is then answered as if the
    // set had been taken.
    uint64_t request = set->request;
    setting_.erase(set);
    if (request != 0) unhold(request);
}

std::optional<std::vector<std::string>> Watcher::apply(std::vector<Change> changes) {
    return request(std::move(changes));
}

std::optional<std::string> Watcher::run(const Command& command) {
    std::optional<std::vector<std::string>> errors = apply({change(command)});
    if (!errors) return std::nullopt;
    return errors->empty() ? std::string() : errors->front();
}

// Nothing is changed until the closure runs. Like the other builders for one variable, it captures
// the number and not the reference, so the caller's Variable need not live that long.
Watcher::Change Watcher::watch_change(const Variable& variable, Asker asker) {
    return [this, number = variable.number, page = asker == Asker::page] {
        // Taken before the asker's own flag is set, since the route depends on whether anyone
        // watched already.
        bool before = watched(number);
        // An entry that is already registered, perhaps with a force, is left alone.
        if (!registered_[number]) api_.RegisterDebugVariable(number, nullptr);
        registered_[number] = true;
        std::vector<bool>& own = page ? paging_ : printing_;
        if (own[number]) return std::string();
        own[number] = true;
        // The pages hear of a variable newly watched by anyone; plc-run prints its own watches.
        using Route = Output::Route;
        // If a page watches first, its event is forwarded and a later console watch is only
        // printed. If the console is first, its event goes both ways and the page's later watch
        // emits nothing.
        Route route = page ? Route::forward : before ? Route::print : Route::all;
        if (!(page && before)) output_.emit(event::Watch{variables_[number]}, route);
        return std::string();
    };
}

Watcher::Change Watcher::unwatch_change(const Variable& variable, Asker asker) {
    return [this, number = variable.number, page = asker == Asker::page] {
        std::vector<bool>& own = page ? paging_ : printing_;
        if (!own[number]) return std::string();
        own[number] = false;
        // Forgetting the printed value makes a later watch print the first sample again, even if
        // the value has not changed.
        if (!page) printed_[number].reset();
        // Read after the asker's flag is cleared, so it tells whether the other side still
        // watches.
        bool still = watched(number);
        using Route = Output::Route;
        Route route = page ? Route::forward : still ? Route::print : Route::all;
        if (!(page && still)) output_.emit(event::Unwatch{variables_[number]}, route);
        return std::string();
    };
}

Watcher::Change Watcher::force_change(const Variable& variable, const Value& value) {
    return [this, number = variable.number, value] {
        // A set left pending would overwrite the force, as register_again writes the sets after
        // the forces.
        drop_set(number);
        api_.RegisterDebugVariable(number, value.data());
        registered_[number] = true;
        forced_[number] = value;
        print_force(variables_[number], value);
        return std::string();
    };
}

Watcher::Change Watcher::set_change(const Variable& variable, const Value& value) {
    return [this, number = variable.number, value] {
        auto pending = std::find_if(setting_.begin(), setting_.end(),
                                    [&](const Setting& s) { return s.number == number; });
        // While a set is pending, registered_ is true because of that set, so the earlier answer
        // is carried over. An unwatched variable set to 1 and then to 2 keeps false and is
        // unregistered after the second set.
        bool was_registered =
            pending != setting_.end() ? pending->was_registered : registered_[number];
        drop_set(number);  // a newer value replaces a set not yet taken
        bool was_forced = forced_[number].has_value();
        forced_[number].reset();
        api_.RegisterDebugVariable(number, value.data());
        registered_[number] = true;
        uint64_t request = current_request_;
        setting_.push_back(Setting{number, value,
                                   between_scans_ ? kSetSamplesBetweenScans : kSetSamples, request,
                                   was_registered});
        // A new entry starts at 0, so a request with two sets reaches 2. This follows drop_set,
        // which may have ended the hold of the set being replaced.
        if (request != 0) ++holds_[request];
        if (was_forced) output_.emit(event::Release{0, &variables_[number]});
        return std::string();
    };
}

Watcher::Change Watcher::release_change(const Variable& variable) {
    return [this, number = variable.number] {
        if (!forced_[number]) return variables_[number].path + " is not forced";
        // Cleared before register_again, which would otherwise force it again. registered_ stays
        // true, so the variable is still sampled and the sample layout does not change.
        forced_[number].reset();
        api_.ResetDebugVariables();
        register_again();
        output_.emit(event::Release{0, &variables_[number]});
        return std::string();
    };
}

Watcher::Change Watcher::release_change() {
    return [this] {
        api_.ResetDebugVariables();
        // Each pass removes the front set and lets its request be answered. It must stay outside
        // the lock below, which finish takes as well.
        while (!setting_.empty())
            drop_set(setting_.front().number);
        size_t watching = 0;
        for (const Variable& variable : variables_) {
            uint32_t number = variable.number;
            forced_[number].reset();
            // Variables registered only for a force, a set or a console wait drop out here;
            // watched ones are registered again without a value.
            registered_[number] = watched(number);
            if (watched(number)) {
                api_.RegisterDebugVariable(number, nullptr);
                ++watching;
            }
        }
        {
            // Without this, shows could still answer from a sample taken before the release; now
            // it is false until the next one is decoded.
            std::lock_guard<std::mutex> guard(lock_);
            latest_sample_.clear();
            latest_copies_.clear();
        }
        output_.emit(event::Release{watching});
        return std::string();
    };
}

Watcher::Change Watcher::forces_change() {
    return [this] {
        std::vector<Value> values;
        std::vector<event::Forces::Entry> entries;
        // There is at most one value per variable, so the vector does not reallocate and the
        // elements behind values.back() stay where they are while the entries are built.
        values.reserve(variables_.size());
        for (const Variable& variable : variables_) {
            if (!forced_[variable.number]) continue;
            values.push_back(as_sampled(variable.type_code, *forced_[variable.number]));
            entries.push_back(event::Forces::Entry{variable, values.back()});
        }
        output_.emit(event::Forces{std::move(entries)});
        return std::string();
    };
}

Watcher::Change Watcher::change(const Command& command) {
    switch (command.kind) {
        case Command::Kind::watch:
            return watch_change(*command.variable, command.asker);
        case Command::Kind::unwatch:
            return unwatch_change(*command.variable, command.asker);
        case Command::Kind::force:
            return force_change(*command.variable, command.value);
        case Command::Kind::set:
            return set_change(*command.variable, command.value);
        case Command::Kind::release:
            break;
    }
    // Only a release may come without a variable, and then it releases everything; the other kinds
    // dereference the pointer.
    return command.variable != nullptr ? release_change(*command.variable) : release_change();
}

// Registers without watching: decode lays the copy out and keeps it for shows and wait_for_value,
// but neither prints it nor hands it to the listener.
Watcher::Change Watcher::register_change(const Variable& variable) {
    return [this, number = variable.number] {
        if (!registered_[number]) api_.RegisterDebugVariable(number, nullptr);
        registered_[number] = true;
        return std::string();
    };
}

void Watcher::sample(const Variable& variable) {
    request({register_change(variable)});
}

// False also when the variable has no copy in the latest sample, as before its first sample or
// after a full release.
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
    // The time runs from here, so the wait for the registration counts towards it; that wait
    // itself ends on an answer or on the run's stop.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!request({register_change(variable)})) return false;
    Value wanted = as_sampled(variable.type_code, value);
    // The wait below accepts a single token, so the run's stop and the caller's interrupt are
    // joined into one.
    EitherStop ended(stop_.get_token(), interrupt);
    std::unique_lock<std::mutex> guard(lock_);
    // Read after the registration and under the lock: a value shown by an earlier sample does not
    // count, and no sample can slip in between this line and the wait.
    uint64_t from = sample_count_;
    return changed_.wait_until(guard, ended.token(), deadline, [&] {
        return sample_count_ > from && latest_is(variable.number, wanted);
    });
}

}  // namespace host
