/*
 * Serves the web assets over HTTP and keeps a WebSocket at /ws for each page, carrying requests
 * one way and results, updates and snapshots the other. civetweb's threads run the static
 * callbacks; each page has a Client with a queue and its own sender thread, so publishing only
 * appends to queues. A new page gets no updates until take_resyncs has reported it and
 * send_snapshot has queued a snapshot's head, and a page whose queue overflows returns to that
 * state. A keeper thread pings pages and ends connections. Where both locks are held, lock_ is
 * taken before a client's own.
 */
#include "host/web_server.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>

#include "web/assets.h"

namespace host {

namespace {

constexpr int kWebSocketText = 0x1;
constexpr int kWebSocketClose = 0x8;
constexpr int kWebSocketPing = 0x9;
constexpr int kWebSocketPong = 0xA;
// The top bit of the byte that ws_data gets as `bits`, set on the last frame of a message; the
// opcode is in the low four bits.
constexpr int kFinalFrame = 0x80;
// Workers for plain requests besides those the pages may hold: more than a burst of half-open
// requests takes for the few seconds of its timeout.
constexpr int kPlainWorkers = 32;
// Each byte becomes two hex digits, so a token is 48 characters long.
constexpr size_t kTokenBytes = 24;
constexpr const char* kPagePath = "/ws";
// Deadlines are only looked at once per period, so a ping or a forced end can come this much late.
constexpr auto kKeeperPeriod = std::chrono::milliseconds(250);
// After its close frame, a page closed by the server has this long to end the connection itself.
constexpr auto kCloseGrace = std::chrono::seconds(1);
constexpr size_t kSmallestPart = 4 << 10;
constexpr size_t kLargestPart = 1 << 20;

using Clock = std::chrono::steady_clock;

// A close frame's payload: the code, then the reason.
std::string close_payload(uint16_t code, const char* reason) {
    // The code goes high byte first, as the protocol wants: 1008 is 0x03F0 and becomes the bytes
    // 03 F0.
    std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    return payload + reason;
}

// An address as the 16 bytes of IPv6 (IPv4 mapped), so that civetweb's text and a socket's own
// address compare whichever family each came in.
bool address_bytes(const sockaddr_storage& address, unsigned char out[16], int& port) {
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        std::memset(out, 0, 10);
        out[10] = out[11] = 0xFF;
        std::memcpy(out + 12, &v4.sin_addr, 4);
        port = ntohs(v4.sin_port);
        return true;
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(out, &v6.sin6_addr, 16);
        port = ntohs(v6.sin6_port);
        return true;
    }
    return false;
}

// Takes numeric text only and looks up no names. The port that address_bytes also yields is zero
// here and is not used.
bool text_address_bytes(const char* text, unsigned char out[16]) {
    sockaddr_storage address{};
    int port = 0;
    if (inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in&>(address).sin_addr) == 1) {
        address.ss_family = AF_INET;
    } else if (inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6&>(address).sin6_addr) ==
               1) {
        address.ss_family = AF_INET6;
    } else {
        return false;
    }
    return address_bytes(address, out, port);
}

// The descriptor of the connection from `remote`:`remote_port` to local port `port`, found among
// the process's own, since civetweb hands none out but the server must be able to end a
// connection whose page reads nothing (shutdown, from another thread). -1 when there is none.
int find_socket(const char* remote, int remote_port, int port) {
    unsigned char wanted[16];
    if (!text_address_bytes(remote, wanted)) return -1;
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) return -1;
    int found = -1;
    while (const dirent* entry = readdir(directory)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", where strtol reads no digits and leaves `end` at the start of the
        // name.
        if (*end != '\0' || end == entry->d_name) continue;
        // Only the addresses are asked for (a descriptor that is no socket has none): nothing is
        // done with a descriptor of another connection.
        sockaddr_storage peer{}, local{};
        // The calls overwrite these sizes with the length they stored, so they must be set afresh
        // for each descriptor.
        socklen_t peer_size = sizeof peer, local_size = sizeof local;
        unsigned char peer_bytes[16], local_bytes[16];
        int peer_port = 0, local_port = 0;
        if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_size) !=
                0 ||
            getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_size) !=
                0 ||
            !address_bytes(peer, peer_bytes, peer_port) ||
            !address_bytes(local, local_bytes, local_port))
            continue;
        // The local port is compared too, because the process may have another connection with the
        // same remote address and port number.
        if (peer_port == remote_port && local_port == port &&
            std::memcmp(peer_bytes, wanted, 16) == 0) {
            found = static_cast<int>(fd);
            break;
        }
    }
    closedir(directory);
    return found;
}

// Matches without regard to case and anywhere in the header, which may list several protocols. The
// answer decides which checks begin_request runs.
bool is_upgrade(const mg_connection* connection) {
    const char* upgrade = mg_get_header(connection, "Upgrade");
    if (upgrade == nullptr) return false;
    std::string text = upgrade;
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text.find("websocket") != std::string::npos;
}

// The cast to unsigned char matters: tolower is undefined for the negative values that a plain
// char above 127 may have.
std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool is_ip_literal(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// "host:port", "[v6]:port" or "host" (port 80) into its parts; false when malformed.
bool split_host(const std::string& text, std::string& host, int& port) {
    // `rest` is what follows the host, colon included: "[::1]:8080" gives the host "::1" and the
    // rest ":8080".
    std::string rest;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos) return false;
        host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
    } else {
        // The first colon ends the host, so an IPv6 address without brackets such as "::1" leaves
        // an empty host and is refused below.
        size_t colon = text.find(':');
        host = text.substr(0, colon);
        rest = colon == std::string::npos ? "" : text.substr(colon);
    }
    if (host.empty()) return false;
    if (rest.empty()) {
        port = 80;
        return true;
    }
    // A colon and at most five digits, so stoi cannot overflow; 99999 gets through here and fails
    // the range test after it.
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6 ||
        rest.find_first_not_of("0123456789", 1) != std::string::npos)
        return false;
    port = std::stoi(rest.substr(1));
    return port <= 65535;
}

// Compares without leaking through its time where the texts first differ.
bool same_secret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // Gathers the differing bits of all positions, so the loop runs to the end even when the first
    // characters differ.
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// A non-zero return tells civetweb that the message has been dealt with, so it logs nothing
// itself.
int log_quietly(const mg_connection*, const char*) {
    return 1;  // civetweb's own messages stay out of plc-run's output; failures are reported
}

}  // namespace

// One page's connection, shared by civetweb's thread that reads it, the sender, the keeper and the
// publisher; `lock` guards what changes after ws_ready. clients_ holds it by shared_ptr, and the
// copies of that list which others take keep it alive after ws_close removes it. The sender must
// be joined before the last reference goes, since destroying a joinable std::thread terminates the
// process.
struct WebServer::Client {
    // Null until ws_ready; the keeper and take_resyncs pass over the page until then.
    mg_connection* connection = nullptr;
    bool control = false;
    size_t limit = 0;         // updates and snapshots that may wait
    size_t result_limit = 0;  // results that may wait
    int socket = -1;          // the connection's descriptor, while it is open; -1: not known
    std::atomic<uint64_t>* closed_count = nullptr;
    std::function<void()> room;  // the queue has emptied while a snapshot is due

    // The text is shared between the pages' queues, not copied. `result` tells which of the two
    // byte counts it is charged to; a ping is charged to neither.
    struct Outgoing {
        Message message;
        int opcode;
        bool result;
    };
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Outgoing> queue;
    size_t queued_bytes = 0;  // updates and snapshots, the one being written included
    size_t result_bytes = 0;  // results, the one being written included
    // Set while the sender holds a message it took off the queue. Without it stop() would take an
    // empty queue for a finished one and cut off the last write.
    bool writing = false;
    bool awaiting_snapshot = true;     // updates are dropped until the next snapshot's head
    // Together with awaiting_snapshot this gives three states: waiting for a head, head queued
    // with parts still to come, and kComplete with nothing due. Updates are queued in the last
    // two.
    size_t snapshot_next = kComplete;  // the next part's first variable
    // Until the first snapshot, updates that pass the page by are not counted as dropped: it had
    // nothing yet to fall behind from.
    bool first = true;
    bool closing = false;     // the connection ends: the sender returns
    bool failed = false;      // nothing more is sent or taken: a write failed, or it is closed
    std::string close_frame;  // the sender's next frame
    std::optional<Clock::time_point> end_at;  // when the keeper ends the connection
    bool ended = false;                       // its socket was shut down
    Clock::time_point next_ping = Clock::now();
    std::optional<Clock::time_point> ping_sent;  // the ping not yet answered
    // Updates this page missed; take_resyncs hands the count on with each Resync.
    uint64_t dropped = 0;
    std::thread sender;

    // Under `lock`.
    bool fits(size_t size) const { return queued_bytes + size <= limit; }
    // Takes the message whatever the limits say; push_all and ws_data test them first. The bytes
    // are given back by the sender after the write, or by forget_queue.
    void enqueue(const Message& message, bool result = false) {
        (result ? result_bytes : queued_bytes) += message->size();
        queue.push_back(Outgoing{message, kWebSocketText, result});
        wake.notify_one();
    }
    // Gives back the bytes of what still waits. A message being written has left the queue
    // already, and the sender subtracts it itself, so nothing is subtracted twice.
    void forget_queue() {
        for (const Outgoing& out : queue) {
            if (out.opcode == kWebSocketText)
                (out.result ? result_bytes : queued_bytes) -= out.message->size();
        }
        queue.clear();
    }
    // The server closes the page: nothing more is sent or taken, the close frame goes next, and
    // the connection ends after kCloseGrace at the latest (the keeper ends it). Once.
    void close(uint16_t code, const char* reason) {
        // Whoever sets `failed` first also counts the closing, so one page adds one to
        // closed_count.
        if (failed) return;
        failed = true;
        forget_queue();
        close_frame = close_payload(code, reason);
        end_at = Clock::now() + kCloseGrace;
        closed_count->fetch_add(1, std::memory_order_relaxed);
        // All are woken because the sender and a draining stop() may both wait on `wake`.
        wake.notify_all();
    }
    // Ends the connection: civetweb's reading thread sees it end and closes it.
    void end_connection() {
        // Once ws_close has set `closing`, civetweb may close the descriptor and the system may
        // give its number to another connection, so it must not be touched. shutdown leaves the
        // descriptor open, and closing it stays with civetweb.
        if (closing || ended || socket < 0) return;
        ::shutdown(socket, SHUT_RDWR);
        ended = true;
    }
    // Goes round the byte limits: an empty payload costs nothing, and a page with a full queue
    // must still be pinged.
    void ping() {
        static const Message empty = std::make_shared<const std::string>();
        queue.push_front(Outgoing{empty, kWebSocketPing, false});  // not behind what waits
        wake.notify_one();
    }

    // The body of the page's sender thread, from ws_ready until ws_close sets `closing`. It holds
    // `lock` except while it writes or calls `room`.
    void send_loop() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            // A close frame is sent although `failed` is set, while ordinary messages are not:
            // close() sets both, and its frame is the last thing the page should get.
            wake.wait(guard, [&] {
                return closing || !close_frame.empty() || (!queue.empty() && !failed);
            });
            if (closing) return;
            if (!close_frame.empty()) {
                std::string frame = std::move(close_frame);
                close_frame.clear();
                // A write may block until civetweb's timeout. push_all waits for this lock while
                // holding lock_, so keeping it here would let one stalled page hold up all the
                // others.
                guard.unlock();
                mg_websocket_write(connection, kWebSocketClose, frame.data(), frame.size());
                guard.lock();
                continue;
            }
            Outgoing out = std::move(queue.front());
            queue.pop_front();
            // Set under the same hold of the lock as the pop, so no one sees an empty queue
            // without also seeing that a write is going on.
            writing = true;
            guard.unlock();
            int written = mg_websocket_write(connection, out.opcode, out.message->data(),
                                             out.message->size());
            guard.lock();
            writing = false;
            // Only now, after the write, do the bytes stop counting, so a slow write still weighs
            // on the limit.
            if (out.opcode == kWebSocketText)
                (out.result ? result_bytes : queued_bytes) -= out.message->size();
            bool wants_room = false;
            // With `failed` already set, the page was closed while this write ran and has been
            // counted, so a failed write changes nothing more.
            if (written <= 0 && !failed) {
                // A stalled browser: the page cannot be brought up to date, it goes.
                failed = true;
                forget_queue();
                closed_count->fetch_add(1, std::memory_order_relaxed);
                end_connection();
            } else {
                // Asks for more only when the queue has run dry and a snapshot's head or next part
                // is due; this is how a long snapshot advances part by part.
                wants_room =
                    queue.empty() && !failed && (awaiting_snapshot || snapshot_next != kComplete);
            }
            wake.notify_all();  // stop() waits for empty queues
            if (wants_room && room) {
                // The handler may call back into the server; take_resyncs, for one, takes lock_
                // and then this lock, which would deadlock if it were still held here.
                guard.unlock();
                room();
                guard.lock();
            }
        }
    }
};

bool parse_listen_address(const std::string& text, std::string& address, int& port,
                          std::string& error) {
    std::string port_text = text;
    address = "127.0.0.1";
    if (size_t colon = text.rfind(':'); colon != std::string::npos) {
        address = text.substr(0, colon);
        port_text = text.substr(colon + 1);
        if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
            address = address.substr(1, address.size() - 2);
        else if (address.find(':') != std::string::npos)
            address.clear();  // an IPv6 address needs its brackets
        unsigned char buffer[16];
        if (inet_pton(AF_INET, address.c_str(), buffer) != 1 &&
            inet_pton(AF_INET6, address.c_str(), buffer) != 1) {
            error = "--http takes [ADDR:]PORT with a numeric address (IPv6 in brackets), not '" +
                    text + "'";
            return false;
        }
    }
    // The length and digit tests come before stoi, which would throw on empty or overlong text.
    // Port 0 is accepted: the system then picks one, and start() reads it back.
    if (port_text.empty() || port_text.size() > 5 ||
        port_text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(port_text) > 65535) {
        error = "--http: the port must be a number from 0 to 65535, not '" + port_text + "'";
        return false;
    }
    port = std::stoi(port_text);
    return true;
}

bool is_loopback_address(const std::string& address) {
    unsigned char bytes[16];
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) return bytes[0] == 127;
    if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
        static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::memcmp(bytes, loopback, 16) == 0;
    }
    return false;
}

std::string generate_token() {
    unsigned char bytes[kTokenBytes];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so only a
        // positive count moves on and the loop asks for the rest.
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
    }
    std::string text;
    for (unsigned char b : bytes) {
        static const char digits[] = "0123456789abcdef";
        // High half first: the byte 0xA7 becomes "a7".
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

WebServer::WebServer() = default;

// No last message and no time to drain: what still waits in the queues may be lost. After an
// explicit stop() context_ is null and nothing is left to do.
WebServer::~WebServer() {
    if (context_ != nullptr) stop(nullptr, 0);
}

bool WebServer::start(const WebServerOptions& options, Handlers handlers, std::string& error) {
    options_ = options;
    handlers_ = std::move(handlers);
    loopback_ = is_loopback_address(options.address);
    // Stored before mg_start, because requests may come in as soon as it listens and host_allowed
    // compares against port().
    port_.store(options.port, std::memory_order_release);
    any_address_ = options.address == "0.0.0.0" || options.address == "::";
    bool v6 = options.address.find(':') != std::string::npos;
    std::string ports =
        (v6 ? "[" + options.address + "]" : options.address) + ":" + std::to_string(options.port);
    // An open WebSocket keeps its worker for as long as it lives, so the page limits are added in
    // full: 4 read-only and 2 control pages make 38 threads.
    std::string threads =
        std::to_string(options.max_read_only + options.max_control + kPlainWorkers);
    std::string request_timeout = std::to_string(options.request_timeout_ms);
    // Names and values alternate, and a null pointer ends the list.
    const char* config[] = {"listening_ports", ports.c_str(), "num_threads", threads.c_str(),
                            "enable_keep_alive", "no", "enable_directory_listing", "no",
                            // A request's head must have come within this: a slow or half-open
                            // request holds a worker no longer.
                            "request_timeout_ms", request_timeout.c_str(),
                            // A write that cannot go on for this long fails: a stalled browser
                            // loses its connection. The keeper pings the pages.
                            "websocket_timeout_ms", "5000", "enable_websocket_ping_pong", "no",
                            "max_request_size", "8192", nullptr};
    // Needs a matching mg_exit_library: below when the start fails, otherwise in stop().
    mg_init_library(0);
    mg_callbacks callbacks{};
    callbacks.begin_request = begin_request;
    callbacks.log_message = log_quietly;
    // begin_request has no argument of its own for the server and finds it through this user data;
    // the handlers registered below are given `this` directly.
    context_ = mg_start(&callbacks, this, config);
    if (context_ == nullptr) {
        mg_exit_library();
        error =
            "--http: cannot listen on " + ports + " (in use, or not an address of this machine)";
        return false;
    }
    // Asks for the port really bound, which differs from the option when that is 0. find_socket,
    // host_allowed and url() depend on it.
    mg_server_port listening[4];
    int count = mg_get_server_ports(context_, 4, listening);
    port_.store(count > 0 ? listening[0].port : options.port, std::memory_order_release);
    // civetweb also matches "/" to the paths below it, so serve_file gets the plain requests and
    // must look at the path itself.
    mg_set_request_handler(context_, "/", serve_file, this);
    mg_set_websocket_handler(context_, kPagePath, ws_connect, ws_ready, ws_data, ws_close, this);
    keeper_ = std::jthread([this](const std::stop_token& stop) { keep(stop); });
    return true;
}

// The order matters: queue the last message, let the senders drain, refuse new pages, end the
// keeper, then close the connections. mg_stop any earlier would cut off what is still queued.
void WebServer::stop(const Message& last, int drain_ms) {
    if (context_ == nullptr) return;
    // Goes to pages still awaiting a snapshot as well, and past the byte limit.
    if (last) {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& client : clients_) {
            std::lock_guard<std::mutex> client_guard(client->lock);
            if (!client->failed) client->enqueue(last);
        }
    }
    // One deadline for all pages together, so the wait stays within drain_ms however many are
    // slow.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(drain_ms);
    std::vector<std::shared_ptr<Client>> clients;
    {
        // Waits on a copy of the list, because ws_close needs lock_ to remove a page that leaves
        // meanwhile.
        std::lock_guard<std::mutex> guard(lock_);
        clients = clients_;
    }
    for (const auto& client : clients) {
        std::unique_lock<std::mutex> guard(client->lock);
        client->wake.wait_until(guard, deadline,
                                [&] { return client->queue.empty() && !client->writing; });
    }
    // From here ws_connect turns new pages away, even if a place is free.
    stopping_.store(true);
    if (keeper_.joinable()) {
        keeper_.request_stop();
        keeper_.join();
    }
    mg_stop(context_);  // closes every connection: ws_close ends each sender
    context_ = nullptr;
    mg_exit_library();
}

std::string WebServer::url() const {
    bool v6 = options_.address.find(':') != std::string::npos;
    std::string host = any_address_ ? (v6 ? "[::1]" : "127.0.0.1")
                                    : (v6 ? "[" + options_.address + "]" : options_.address);
    return "http://" + host + ":" + std::to_string(port()) + "/?token=" + options_.token;
}

// Decides whether a Host header, or an Origin without its scheme, names this server. A foreign
// domain name is refused even when it resolves to this machine, which keeps other sites' pages
// from reaching the server under their own name.
bool WebServer::host_allowed(const std::string& text) const {
    std::string host;
    int asked = 0;
    // A header without a port counts as port 80, so it passes only when the server listens there.
    if (!split_host(lower(text), host, asked) || asked != port()) return false;
    if (host == "localhost") return loopback_ || any_address_;
    // Listening on all interfaces, the server does not know which address the browser used, so any
    // numeric one will do, but no name except localhost.
    if (any_address_) return is_ip_literal(host);
    // Compared as bytes, so that different spellings agree: "::1" equals "0:0:0:0:0:0:0:1".
    unsigned char ours[16], theirs[16];
    int family = options_.address.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    if (inet_pton(family, options_.address.c_str(), ours) != 1 ||
        inet_pton(family, host.c_str(), theirs) != 1)
        return false;
    return std::memcmp(ours, theirs, family == AF_INET ? 4 : 16) == 0;
}

bool WebServer::token_valid(const mg_connection* connection) const {
    const mg_request_info* info = mg_get_request_info(connection);
    if (info->query_string == nullptr) return false;
    char given[128];
    // Gives the length after URL decoding, or a negative number when the variable is absent or
    // does not fit the buffer. Neither that nor an empty value reaches the comparison.
    int size = mg_get_var(info->query_string, std::strlen(info->query_string), "token", given,
                          sizeof given);
    return size > 0 && same_secret(std::string(given, static_cast<size_t>(size)), options_.token);
}

// The checks common to plain and WebSocket requests. Returns 0 to go on, or the HTTP status to
// refuse with and its reason.
int WebServer::check_request(const mg_connection* connection, std::string& reason) const {
    const mg_request_info* info = mg_get_request_info(connection);
    const char* host = mg_get_header(connection, "Host");
    if (host == nullptr || !host_allowed(host)) {
        reason = "this server does not answer for that host name";
        return 403;
    }
    // Browsers send Origin with every WebSocket upgrade, and they do not hold WebSockets to the
    // same-origin rule, so the server must compare it. A request without the header passes. "null"
    // and https origins fail the prefix test.
    if (const char* origin = mg_get_header(connection, "Origin"); origin != nullptr) {
        std::string text = lower(origin);
        if (text.rfind("http://", 0) != 0 || !host_allowed(text.substr(7))) {
            reason = "requests from another site are refused";
            return 403;
        }
    }
    std::string method = info->request_method;
    if (method != "GET" && method != "HEAD") {
        reason = "only GET and HEAD are served";
        return 405;
    }
    return 0;
}

int WebServer::check_websocket(const mg_connection* connection, bool& control,
                               std::string& reason) const {
    if (int status = check_request(connection, reason); status != 0) return status;
    // Exactly the page's path, as it was sent and as civetweb decoded and cleaned it: /ws/,
    // /ws/x, /ws;x and /ws%2f are other paths, whatever civetweb hands to this handler.
    const mg_request_info* info = mg_get_request_info(connection);
    auto is_page = [](const char* path) {
        return path != nullptr && std::strcmp(path, kPagePath) == 0;
    };
    if (!is_page(info->request_uri) || !is_page(info->local_uri_raw) || !is_page(info->local_uri)) {
        reason = "the page's connection is at /ws";
        return 404;
    }
    // On a loopback address a page without a valid token is still let in, but read-only; on other
    // addresses the token is required even to watch.
    control = token_valid(connection);
    if (!loopback_ && !control) {
        reason = "the token is missing or wrong";
        return 403;
    }
    return 0;
}

// The caller holds lock_. The two kinds are counted apart, so read-only pages cannot take the
// places of pages with the token.
bool WebServer::has_room(bool control) const {
    size_t same = 0;
    for (const auto& client : clients_)
        same += client->control == control ? 1 : 0;
    return same < (control ? options_.max_control : options_.max_read_only);
}

// civetweb calls this before any handler. Returning 0 lets the request go on to serve_file or
// ws_connect; a non-zero status says that it has been answered here.
int WebServer::begin_request(mg_connection* connection) {
    auto* self = static_cast<WebServer*>(mg_get_user_data(mg_get_context(connection)));
    std::string reason;
    bool websocket = is_upgrade(connection);
    bool control = false;
    int status = websocket ? self->check_websocket(connection, control, reason)
                           : self->check_request(connection, reason);
    if (status == 0 && websocket) {
        // Only a preview, for the sake of a proper 503: the lock is released before ws_connect,
        // where the count that decides is made.
        std::lock_guard<std::mutex> guard(self->lock_);
        if (!self->has_room(control)) {
            status = 503;
            reason = control ? "too many pages with the token are connected"
                             : "too many read-only pages are connected";
        }
    }
    if (status == 0) return 0;
    if (websocket) self->refused_.fetch_add(1);
    // Written by hand: civetweb's error page is not sent for a WebSocket's upgrade request.
    const char* text = status == 403   ? "Forbidden"
                       : status == 404 ? "Not Found"
                       : status == 405 ? "Method Not Allowed"
                                       : "Service Unavailable";
    // Content-Length is one more than the reason's length, for the newline after it.
    mg_printf(connection,
              "HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Content-Length: %zu\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n%s\n",
              status, text, reason.size() + 1, reason.c_str());
    return status;
}

// Finds the asset by its exact path in web::assets() and opens no file. The query is not part of
// local_uri, so "/?token=..." also gives index.html.
int WebServer::serve_file(mg_connection* connection, void*) {
    const mg_request_info* info = mg_get_request_info(connection);
    std::string_view path = info->local_uri;
    if (path == "/") path = "/index.html";
    for (const web::Asset& asset : web::assets()) {
        if (asset.path != path) continue;
        // The content type is printed with an explicit length, since a view need not end in a null
        // byte.
        mg_printf(connection,
                  "HTTP/1.1 200 OK\r\n"
                  "Content-Type: %.*s\r\n"
                  "Content-Length: %zu\r\n"
                  "Cache-Control: no-cache\r\n"
                  "X-Content-Type-Options: nosniff\r\n"
                  "Referrer-Policy: no-referrer\r\n"
                  "Content-Security-Policy: default-src 'self'; style-src 'self' "
                  "'unsafe-inline'; img-src 'self' data: blob:; frame-ancestors 'none'\r\n"
                  "Connection: close\r\n\r\n",
                  static_cast<int>(asset.content_type.size()), asset.content_type.data(),
                  asset.body.size());
        // HEAD gets the same headers, the body's length among them, but no body.
        if (std::strcmp(info->request_method, "HEAD") != 0)
            mg_write(connection, asset.body.data(), asset.body.size());
        return 200;
    }
    mg_send_http_error(connection, 404, "no such file\n");
    return 404;
}

int WebServer::ws_connect(const mg_connection* connection, void* data) {
    // Every check once more, here where the connection is accepted: begin_request only answers
    // what it refuses with a status.
    auto* self = static_cast<WebServer*>(data);
    bool control = false;
    std::string reason;
    if (self->check_websocket(connection, control, reason) != 0) {
        self->refused_.fetch_add(1);
        // A non-zero return makes civetweb refuse the handshake.
        return 1;
    }
    auto client = std::make_shared<Client>();
    client->control = control;
    client->limit = self->options_.queue_bytes;
    client->result_limit = self->options_.result_bytes;
    client->closed_count = &self->closed_;
    client->room = [self] {
        if (self->handlers_.resync_wanted) self->handlers_.resync_wanted();
    };
    // The count and the insertion share one hold of the lock, so two pages arriving together
    // cannot both take the last place.
    std::lock_guard<std::mutex> guard(self->lock_);
    if (self->stopping_.load() || !self->has_room(control)) {
        self->refused_.fetch_add(1);
        return 1;
    }
    self->clients_.push_back(client);
    // The connection gets a bare pointer; clients_ owns the object until ws_close takes it out.
    mg_set_user_connection_data(connection, client.get());
    return 0;
}

// The handshake is done, and only now may frames be written, so the sender starts here and not in
// ws_connect.
void WebServer::ws_ready(mg_connection* connection, void* data) {
    auto* self = static_cast<WebServer*>(data);
    auto* client = static_cast<Client*>(mg_get_user_connection_data(connection));
    const mg_request_info* info = mg_get_request_info(connection);
    // Searched before taking the lock, as it walks all the process's descriptors. With -1
    // end_connection does nothing, and the page ends by a failed write or by its own doing.
    int socket = find_socket(info->remote_addr, info->remote_port, self->port());
    {
        std::lock_guard<std::mutex> guard(client->lock);  // take_resyncs reads it
        client->connection = connection;
        client->socket = socket;
        client->next_ping = Clock::now() + std::chrono::milliseconds(self->options_.ping_ms);
        // The bare pointer stays valid because ws_close joins this thread before giving up its
        // reference. The thread first waits for the lock held here, so it finds `connection` set.
        client->sender = std::thread([client] { client->send_loop(); });
    }
    // A new page awaits its first snapshot, and this asks for it.
    if (self->handlers_.resync_wanted) self->handlers_.resync_wanted();
}

// Runs on the connection's own civetweb thread for each frame. Returning 1 keeps the connection, 0
// ends it.
int WebServer::ws_data(mg_connection* connection, int bits, char* data, size_t size,
                       void* self_data) {
    auto* self = static_cast<WebServer*>(self_data);
    auto* client = static_cast<Client*>(mg_get_user_connection_data(connection));
    int opcode = bits & 0x0F;
    if (opcode == kWebSocketClose) return 0;
    {
        std::lock_guard<std::mutex> guard(client->lock);
        if (client->failed) return 0;  // closed by the server: nothing more is read
        // Any pong counts as the answer; the keeper may then ping again when next_ping comes.
        if (opcode == kWebSocketPong) client->ping_sent.reset();
    }
    if (opcode == kWebSocketPing || opcode == kWebSocketPong) return 1;
    // Closes the page from the reading thread, which writes the close frame itself instead of
    // leaving it to the sender. No end_at is needed, since returning 0 ends the connection.
    auto refuse = [&](uint16_t code, const char* reason) {
        {
            std::lock_guard<std::mutex> guard(client->lock);
            if (client->failed) return 0;
            client->failed = true;  // the sender writes nothing more
            client->forget_queue();
            self->closed_.fetch_add(1, std::memory_order_relaxed);
        }
        // Outside the lock: a write to a stalled browser must not hold up the publisher. Then the
        // connection ends, whether the page read it or not.
        std::string payload = close_payload(code, reason);
        mg_websocket_write(connection, kWebSocketClose, payload.data(), payload.size());
        return 0;
    };
    if (opcode != kWebSocketText || (bits & kFinalFrame) == 0)
        return refuse(1003, "unsupported frame");  // binary or fragmented: not a request
    if (size > self->options_.max_request_bytes) return refuse(1009, "request too big");
    // The handler runs without the lock, so a slow request delays only this page's reading and not
    // the publisher. The page may have been closed meanwhile, hence the second test of `failed`
    // below.
    Message result = std::make_shared<const std::string>(
        self->handlers_.request(std::string(data, size), client->control));
    {
        std::lock_guard<std::mutex> guard(client->lock);
        if (client->failed) return 0;
        // Results have a limit of their own, so a flood of updates cannot crowd out answers. The
        // result being written still counts.
        if (client->result_bytes + result->size() <= client->result_limit) {
            client->enqueue(result, true);
            return 1;
        }
    }
    // It asks and does not read what it is answered.
    return refuse(1008, "too many unread results");
}

void WebServer::ws_close(const mg_connection* connection, void* data) {
    auto* self = static_cast<WebServer*>(data);
    auto* client = static_cast<Client*>(mg_get_user_connection_data(connection));
    if (client == nullptr) return;
    std::shared_ptr<Client> owner;
    {
        // Taken off the list first, so no publisher finds the page any more, while `owner` keeps
        // it alive until the sender has ended.
        std::lock_guard<std::mutex> guard(self->lock_);
        auto it = std::find_if(self->clients_.begin(), self->clients_.end(),
                               [&](const auto& c) { return c.get() == client; });
        if (it == self->clients_.end()) return;
        owner = *it;
        self->clients_.erase(it);
    }
    {
        // From now on the socket may be closed: nobody touches it.
        std::lock_guard<std::mutex> guard(owner->lock);
        owner->closing = true;
        owner->wake.notify_all();
    }
    // Joined with no lock held: the sender needs the client's lock to return, and its `room`
    // callback may need lock_. There is no thread to join if the page went before ws_ready.
    if (owner->sender.joinable()) owner->sender.join();
}

void WebServer::keep(const std::stop_token& stop) {
    std::mutex lock;
    std::condition_variable_any tick;
    const auto ping_period = std::chrono::milliseconds(options_.ping_ms);
    const auto pong_timeout = std::chrono::milliseconds(options_.pong_timeout_ms);
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock);
            // The predicate is never true, so this sleeps a full period or until a stop is
            // requested. The local mutex guards nothing and is there only because the wait needs
            // one.
            tick.wait_for(guard, stop, kKeeperPeriod, [] { return false; });
        }
        if (stop.stop_requested()) return;
        std::vector<std::shared_ptr<Client>> clients;
        {
            std::lock_guard<std::mutex> guard(lock_);
            clients = clients_;
        }
        auto now = Clock::now();
        for (const auto& client : clients) {
            std::lock_guard<std::mutex> guard(client->lock);
            if (client->connection == nullptr || client->closing) continue;
            // Must come before the test of `failed`: close() sets both, and the connection would
            // otherwise never be ended after its grace.
            if (client->end_at) {
                if (now >= *client->end_at) client->end_connection();
                continue;
            }
            if (client->failed) continue;
            // Counted from when the ping was queued, so one stuck behind a stalled write times out
            // too. With a period of 10 s and a timeout of 5 s, a ping queued at 20 s closes the
            // page in the first round after 25 s.
            if (client->ping_sent && now - *client->ping_sent > pong_timeout) {
                client->close(1008, "no answer to pings");
            } else if (!client->ping_sent && now >= client->next_ping) {
                client->ping();
                client->ping_sent = now;
                client->next_ping = now + ping_period;
            }
        }
    }
}

// Offers an update to every page without waiting for any browser. Holding lock_ throughout keeps
// the list fixed meanwhile.
void WebServer::push_all(const Message& message) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& client : clients_) {
        std::lock_guard<std::mutex> client_guard(client->lock);
        if (client->failed) {  // its writes stopped (a stalled browser): it misses everything
            ++client->dropped;
            dropped_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        if (client->awaiting_snapshot) {
            if (!client->first) ++client->dropped;  // the snapshot will carry it
            continue;
        }
        // With a limit of 1000 bytes and 900 queued, an update of 200 does not fit. What is queued
        // still goes out, but later updates are held back, since a page that missed one cannot
        // build on the next.
        if (!client->fits(message->size())) {
            client->awaiting_snapshot = true;
            // Gives up the parts still to come of an unfinished snapshot; the next one starts
            // again from its head.
            client->snapshot_next = kComplete;
            ++client->dropped;
            dropped_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        client->enqueue(message);
    }
}

// A quarter of the queue within fixed bounds: 1 MiB gives 256 KiB, 8 KiB is raised from 2 to 4
// KiB, and 16 MiB is cut from 4 to 1 MiB.
size_t WebServer::part_bytes() const {
    return std::clamp(options_.queue_bytes / 4, kSmallestPart, kLargestPart);
}

// Lists the pages due a snapshot's head or next part, with the room each has. It changes nothing:
// a page is reported again until send_snapshot has queued something for it.
std::vector<WebServer::Resync> WebServer::take_resyncs() {
    std::vector<Resync> out;
    size_t part = part_bytes();
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& client : clients_) {
        std::lock_guard<std::mutex> client_guard(client->lock);
        if (client->failed || client->connection == nullptr || client->closing) continue;
        // The queue may stand above its limit, because enqueue does not test it, and the unsigned
        // subtraction would then wrap to a huge number.
        size_t room =
            client->limit > client->queued_bytes ? client->limit - client->queued_bytes : 0;
        // Too little room for a part: the page waits, and its sender calls `room` once the queue
        // has emptied.
        if (room < part) continue;
        if (client->awaiting_snapshot) {
            out.push_back(
                Resync{client, client->control, true, client->first, client->dropped, 0, room});
        } else if (client->snapshot_next != kComplete) {
            out.push_back(Resync{client, client->control, false, false, client->dropped,
                                 client->snapshot_next, room});
        }
    }
    return out;
}

// Queues one part built for `resync`; `next` is the first variable of the part after it, or
// kComplete after the last. The size is not tested here: Resync carries the room the caller has to
// keep to.
void WebServer::send_snapshot(const Resync& resync, const Message& part, size_t next) {
    Client& client = *resync.client;
    std::lock_guard<std::mutex> guard(client.lock);
    if (client.failed || client.closing) return;
    // What take_resyncs found still holds: only this thread starts snapshots or drops updates.
    if (resync.head != client.awaiting_snapshot ||
        (!resync.head && client.snapshot_next != resync.next))
        return;
    // Queued under the same hold of the lock that clears awaiting_snapshot, so any update pushed
    // afterwards stands behind the head it builds on.
    client.enqueue(part);
    client.awaiting_snapshot = false;
    client.first = false;
    client.snapshot_next = next;
}

// Counts pages from their acceptance in ws_connect, so one still finishing its handshake is
// included.
size_t WebServer::clients() const {
    std::lock_guard<std::mutex> guard(lock_);
    return clients_.size();
}

}  // namespace host
