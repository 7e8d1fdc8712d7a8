// Flushing a file to stable storage: counted, and failed or held (a slow disk) when the test asks;
// the simulated machine has no power to lose, so the data stays where the stream's flush put it.
#include <cstdio>

#include "platform/platform.h"
#include "platform/sim/world.h"

namespace plat {

bool file_sync(std::FILE*) {
    sim::internal::World& w = sim::internal::world();
    std::unique_lock<std::mutex> lock(w.lock);
    ++w.file_syncs;
    if (w.file_syncs_held) {
        ++w.file_syncs_blocked;
        w.changed.notify_all();
        w.changed.wait(lock, [&] { return !w.file_syncs_held; });
        --w.file_syncs_blocked;
    }
    if (w.file_sync_error != 0) return posix::fail(w.file_sync_error);
    return true;
}

}  // namespace plat
