// Flushing a file to stable storage: counted, and failed when the test asks; the simulated machine
// has no power to lose, so the data stays where the stream's flush put it.
#include <cstdio>

#include "platform/platform.h"
#include "platform/sim/world.h"

namespace plat {

bool file_sync(std::FILE*) {
    sim::internal::World& w = sim::internal::world();
    std::lock_guard<std::mutex> lock(w.lock);
    ++w.file_syncs;
    if (w.file_sync_error != 0) return posix::fail(w.file_sync_error);
    return true;
}

}  // namespace plat
