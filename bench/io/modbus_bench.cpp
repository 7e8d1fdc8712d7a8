// plc-run's Modbus TCP server and devices against libmodbus, in one run:
//
//   1. the server: requests per second and the round trip's p50 and p99 of a 100-register read
//      (function 3) with 1 and 8 clients (libmodbus clients, each as fast as it can), against a
//      reference libmodbus server (modbus_receive and modbus_reply over a static mapping, one
//      select loop) in a process of its own, in alternating rounds;
//   2. the PLC thread's wake-up lateness and scan duration (plc-run's cycle statistics) while 8
//      clients read as fast as they can, against phases without clients, alternating;
//   3. the devices: 8 devices at a 10 ms period (reference servers in this process), the achieved
//      period's p99 of each; then the same with one of them dead (nothing listens on its port),
//      the p99 of the seven others against the first run's.
//
//   2 runs without and with --realtime (SCHED_FIFO for the PLC thread, as a deployment runs it).
//
//   build/bench/io/bench_io_modbus [SECONDS_PER_PHASE] [ROUNDS] [PHASES, default 123]
#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/clock.h"

// Measures plc-run from outside, as a child process that PlcRun drives with console commands and
// whose JSON events it reads back. In the server and scan phases hammer supplies the load from
// client threads; in the device phase the roles turn round and plc-run polls ReferenceServer
// objects in this process. The phases share no state, and each starts its own plc-run, which quits
// when its PlcRun goes out of scope. Repeated rounds are reduced to medians before they are
// printed.
extern char** environ;

namespace {

using Json = nlohmann::json;

// A libmodbus server of a static map on a port of its own, one select loop, until stopped.
class ReferenceServer {
  public:
    // The constructor returns with the socket already listening, so a client may connect as soon
    // as it has port(). The thread starts last because run() uses the context, the mapping and the
    // listener.
    ReferenceServer() {
        // Port 0 lets the kernel choose a free port, which getsockname reads back below, so
        // several servers can run side by side.
        context_ = modbus_new_tcp("127.0.0.1", 0);
        mapping_ = modbus_mapping_new(100, 100, 1000, 1000);
        for (int i = 0; i < 1000; ++i)
            mapping_->tab_registers[i] = static_cast<uint16_t>(i);
        listener_ = modbus_tcp_listen(context_, 64);
        sockaddr_in address{};
        socklen_t size = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~ReferenceServer() {
        // The thread must be joined before anything is released, since run() still uses all of it.
        // It sees the flag after the current select at the latest, within about 100 ms when no
        // client is active.
        stop_ = true;
        thread_.join();
        close(listener_);
        modbus_mapping_free(mapping_);
        modbus_free(context_);
    }
    int port() const { return port_; }

  private:
    void run() {
        fd_set all;
        FD_ZERO(&all);
        FD_SET(listener_, &all);
        int highest = listener_;
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        while (!stop_) {
            // select overwrites the set it is given, and on Linux the timeout too, so both are
            // made anew for each call.
            fd_set ready = all;
            timeval wait{0, 100000};
            if (select(highest + 1, &ready, nullptr, nullptr, &wait) <= 0) continue;
            for (int fd = 0; fd <= highest; ++fd) {
                if (!FD_ISSET(fd, &ready)) continue;
                if (fd == listener_) {
                    int client = accept(listener_, nullptr, nullptr);
                    if (client < 0) continue;
                    int one = 1;
                    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    FD_SET(client, &all);
                    // The bound of the loop may grow during the pass, but a new client has no bit
                    // in ready, so it is first served after the next select.
                    highest = std::max(highest, client);
                    continue;
                }
                // One context serves all the connections: it is pointed at the ready socket before
                // each receive and reply. That works because this thread handles one request at a
                // time.
                modbus_set_socket(context_, fd);
                int length = modbus_receive(context_, query);
                if (length > 0) {
                    modbus_reply(context_, query, length, mapping_);
                } else if (length == -1) {
                    close(fd);
                    FD_CLR(fd, &all);
                }
            }
        }
        // Closes the clients still connected at the stop; the listener is left to the destructor.
        for (int fd = 0; fd <= highest; ++fd) {
            if (fd != listener_ && FD_ISSET(fd, &all)) close(fd);
        }
    }
    modbus_t* context_;
    modbus_mapping_t* mapping_;
    int listener_;
    int port_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// plc-run with --json and a console on pipes.
class PlcRun {
  public:
    // Here in is the child's standard input and out its standard output; the bench keeps in[1] to
    // write commands and out[0] to read events.
    explicit PlcRun(std::vector<std::string> arguments) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // The fixed arguments go in front, PLC_RUN itself being argv[0]. This has to come before
        // argv is filled, because the insertion moves the strings that argv points into.
        arguments.insert(arguments.begin(),
                         {PLC_RUN, "--module", IO_PROBE, "--json", "--console", "--no-python"});
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, PLC_RUN, &actions, nullptr, argv.data(), environ) != 0) std::abort();
        close(in[0]);
        // The bench must not keep the child's end of the output pipe open, or getline in wait_for
        // would never see the end of file when plc-run exits.
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~PlcRun() {
        // The stream is buffered, so the command leaves only with the flush. Both pipes stay open
        // until waitpid returns, so plc-run can still write while it shuts down.
        std::fputs("quit\n", to_);
        std::fflush(to_);
        int status = 0;
        waitpid(pid_, &status, 0);
        std::fclose(to_);
        std::fclose(from_);
    }
    // The next event of this name.
    Json wait_for(const std::string& name) {
        char* line = nullptr;
        size_t size = 0;
        while (getline(&line, &size, from_) > 0) {
            // With exceptions turned off, a line that is not JSON gives a discarded value, which
            // is no object and is skipped. Events with other names are dropped as well, so a
            // caller has to wait for events in the order plc-run sends them.
            Json event = Json::parse(line, nullptr, false);
            if (event.is_object() && event["event"] == name) {
                std::free(line);
                return event;
            }
        }
        std::free(line);
        std::fprintf(stderr, "plc-run ended before a %s event\n", name.c_str());
        std::exit(1);
    }
    void command(const char* line) {
        std::fprintf(to_, "%s\n", line);
        std::fflush(to_);
    }
    Json stats() {
        command("stats");
        return wait_for("stats");
    }

  private:
    pid_t pid_;
    FILE* to_;
    FILE* from_;
};

// The percentiles are taken over the round trips of all the clients together, not per client.
struct Load {
    double per_second;
    double p50_us;
    double p99_us;
};

// `clients` libmodbus clients reading 100 registers from `port` for `seconds`.
Load hammer(int port, int clients, double seconds) {
    std::vector<std::vector<int64_t>> round_trips(static_cast<size_t>(clients));
    std::vector<std::thread> threads;
    // One deadline for all the clients, set before they connect, so the time to connect counts
    // against the throughput.
    int64_t end = bench::monotonic_ns() + static_cast<int64_t>(seconds * 1e9);
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            modbus_t* context = modbus_new_tcp("127.0.0.1", port);
            if (modbus_connect(context) != 0) std::abort();
            std::vector<int64_t>& mine = round_trips[static_cast<size_t>(c)];
            // Room for 4,000,000 round trips, so that the vector does not reallocate and copy in
            // the middle of the measurement below that number.
            mine.reserve(4000000);
            uint16_t registers[100];
            for (;;) {
                int64_t sent = bench::monotonic_ns();
                // The deadline is checked only before a request, so one already sent is still
                // finished and counted.
                if (sent >= end) break;
                if (modbus_read_registers(context, 0, 100, registers) != 100) {
                    std::fprintf(stderr, "read failed: %s\n", modbus_strerror(errno));
                    std::abort();
                }
                mine.push_back(bench::monotonic_ns() - sent);
            }
            modbus_close(context);
            modbus_free(context);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::vector<int64_t> all;
    for (const auto& mine : round_trips)
        all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    // Picks by rank from the sorted times: of 1000 round trips, p50 is element 500 and p99 element
    // 990. The times are converted from ns to us.
    return {static_cast<double>(all.size()) / seconds, all[all.size() / 2] / 1e3,
            all[all.size() * 99 / 100] / 1e3};
}

// Takes a copy, so the caller's order is kept. Of 3 values it returns element 1; of an even
// number, the upper of the middle two, such as element 2 of 4.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A reference server in a process of its own, as plc-run's server is: the clients' wake-ups then
// cross processes alike. Its port; it ends with the bench.
int reference_process() {
    int ports[2];
    if (pipe(ports) != 0) std::abort();
    pid_t child = fork();
    if (child == 0) {
        // The child never leaves the loop below, so it relies on the kernel to send it SIGTERM
        // when the bench ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        ReferenceServer reference;
        int port = reference.port();
        if (write(ports[1], &port, sizeof port) != sizeof port) _exit(1);
        for (;;)
            pause();
    }
    int port = 0;
    // Blocks until the child has written its port, which it does only once its server is
    // listening, so clients can connect right after the return.
    if (read(ports[0], &port, sizeof port) != sizeof port) std::abort();
    close(ports[0]);
    close(ports[1]);
    return port;
}

void server_phase(double seconds, int rounds) {
    struct {
        int port() const { return number; }
        int number;
    } reference{reference_process()};
    PlcRun run({"--modbus", "0"});
    int ours = run.wait_for("modbus")["port"];
    std::printf("1. server: a 100-register read (function 3), %d rounds of %.1f s each\n", rounds,
                seconds);
    for (int clients : {1, 8}) {
        std::vector<double> rate[2], p50[2], p99[2];
        for (int round = 0; round < rounds; ++round) {
            // The two servers take turns within each round, so a slow drift of the machine's speed
            // falls on both alike.
            for (int which = 0; which < 2; ++which) {
                Load load = hammer(which == 0 ? reference.port() : ours, clients, seconds);
                rate[which].push_back(load.per_second);
                p50[which].push_back(load.p50_us);
                p99[which].push_back(load.p99_us);
            }
        }
        for (int which = 0; which < 2; ++which) {
            std::printf("   %d client%s, %-20s %9.0f req/s  p50 %6.1f us  p99 %6.1f us\n", clients,
                        clients == 1 ? " " : "s",
                        which == 0 ? "libmodbus reference:" : "plc-run:", median(rate[which]),
                        median(p50[which]), median(p99[which]));
        }
        std::printf("   %d client%s, plc-run / reference: %.2fx the throughput\n", clients,
                    clients == 1 ? "" : "s", median(rate[1]) / median(rate[0]));
    }
}

void scan_phase(double seconds, int rounds, bool realtime) {
    std::vector<std::string> options = {"--modbus", "0"};
    if (realtime) options.push_back("--realtime");
    PlcRun run(options);
    int ours = run.wait_for("modbus")["port"];
    std::vector<double> lateness[2], lateness_max[2], duration[2], duration_max[2];
    for (int round = 0; round < rounds; ++round) {
        for (int loaded = 0; loaded < 2; ++loaded) {
            // Clears the figures so that the stats read after the phase cover that phase alone.
            // The idle phase sleeps as long as the loaded one runs.
            run.command("stats reset");
            if (loaded) {
                hammer(ours, 8, seconds);
            } else {
                usleep(static_cast<useconds_t>(seconds * 1e6));
            }
            Json cycle = run.stats()["cycle"];
            lateness[loaded].push_back(cycle["lateness_ns"]["mean"].get<double>() / 1e3);
            lateness_max[loaded].push_back(cycle["lateness_ns"]["max"].get<double>() / 1e3);
            duration[loaded].push_back(cycle["duration_ns"]["mean"].get<double>() / 1e3);
            duration_max[loaded].push_back(cycle["duration_ns"]["max"].get<double>() / 1e3);
        }
    }
    std::printf(
        "2. the PLC thread (20 ms tick%s), %d rounds of %.1f s each (medians of the rounds)\n",
        realtime ? ", --realtime" : "", rounds, seconds);
    for (int loaded = 0; loaded < 2; ++loaded) {
        std::printf(
            "   %-24s lateness mean %7.1f us, max %7.1f us; duration mean %5.1f us, max "
            "%6.1f us\n",
            loaded ? "8 clients hammering:" : "no clients:", median(lateness[loaded]),
            median(lateness_max[loaded]), median(duration[loaded]), median(duration_max[loaded]));
    }
    std::printf("   with clients / without: lateness %.2fx, duration %.2fx (means)\n",
                median(lateness[1]) / median(lateness[0]),
                median(duration[1]) / median(duration[0]));
}

// The achieved period p99 of each device after `seconds` of polling, in us.
std::vector<double> device_periods(const std::vector<int>& ports, double seconds) {
    std::string file = "/tmp/bench_io_devices_" + std::to_string(getpid()) + ".toml";
    {
        std::ofstream out(file);
        for (size_t i = 0; i < ports.size(); ++i) {
            out << "[[device]]\nname = \"d" << i << "\"\nhost = \"127.0.0.1\"\nport = " << ports[i]
                << "\nperiod_ms = 10\ntimeout_ms = 1000\n[[device.read]]\nfunction = 3\nstart = "
                   "0\ncount = 10\ninto = \"%IW"
                << 200 + 10 * i << "\"\n";
        }
    }
    PlcRun run({"--io", file});
    usleep(static_cast<useconds_t>(seconds * 1e6));
    // The figures have to be asked for while plc-run is alive. The caller matches entry i with
    // ports[i], so it relies on the devices being listed in the order of the file.
    Json devices = run.stats()["devices"];
    std::remove(file.c_str());
    std::vector<double> p99;
    for (const Json& device : devices)
        p99.push_back(device["period_p99_us"].get<double>());
    return p99;
}

void device_phase(double seconds) {
    // Held by pointer because a ReferenceServer cannot be moved: its thread holds this. The
    // servers live through both runs, so d0 to d6 meet the same ones each time.
    std::vector<std::unique_ptr<ReferenceServer>> servers;
    std::vector<int> ports;
    for (int i = 0; i < 8; ++i) {
        servers.push_back(std::make_unique<ReferenceServer>());
        ports.push_back(servers.back()->port());
    }
    std::vector<double> all = device_periods(ports, seconds);
    // A port nothing listens on: the device is down for the whole run.
    int dead = 0;
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Binding to port 0 reserves a free port without listening on it; after the close, a
        // connection to that number is refused.
        bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
        dead = ntohs(address.sin_port);
        close(s);
    }
    ports[7] = dead;
    std::vector<double> seven = device_periods(ports, seconds);
    std::printf("3. devices: 8 at a 10 ms period, %.1f s each run; achieved period p99 (us)\n",
                seconds);
    double worst_all = 0, worst_seven = 0, worst_of_seven_before = 0;
    for (size_t i = 0; i < 8; ++i) {
        std::printf("   d%zu: all alive %7.0f   d7 dead %7.0f%s\n", i, all[i], seven[i],
                    i == 7 ? " (the dead one)" : "");
        worst_all = std::max(worst_all, all[i]);
        // d7 is left out of both maxima, so the ratio compares the same seven devices in the two
        // runs.
        if (i < 7) {
            worst_seven = std::max(worst_seven, seven[i]);
            worst_of_seven_before = std::max(worst_of_seven_before, all[i]);
        }
    }
    std::printf("   the seven's worst p99: %.0f us with d7 dead, %.0f us with all alive: %.2fx\n",
                worst_seven, worst_of_seven_before, worst_seven / worst_of_seven_before);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // Writing a command to a plc-run that has already ended then fails with an error instead of
    // killing the bench.
    signal(SIGPIPE, SIG_IGN);
    std::string phases = argc > 3 ? argv[3] : "123";
    // The string only selects phases; they run in this order whatever the order of its digits.
    // With the defaults, phases 1 and 2 measure for 24 s each, as 2 x 3 rounds x 2 x 2 s.
    if (phases.find('1') != std::string::npos) server_phase(seconds, rounds);
    if (phases.find('2') != std::string::npos) {
        scan_phase(seconds, rounds, false);
        scan_phase(seconds, rounds, true);
    }
    // Each device run lasts twice as long: 4 s by default, about 400 periods of 10 ms, so the p99
    // rests on roughly the four slowest.
    if (phases.find('3') != std::string::npos) device_phase(2 * seconds);
    return 0;
}
