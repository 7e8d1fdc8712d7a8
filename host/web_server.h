// The HTTP server of the live page (civetweb): serves the page's files and one WebSocket per page.
//
// Security: the Host header of every request must name this server (its address and port; for a
// loopback address also localhost), so a name made to point at this machine (DNS rebinding) is
// refused; a WebSocket whose Origin is another site's is refused. A page whose WebSocket carries
// the token may change the run; without it, it is read-only on a loopback address and refused on
// any other. The handler that accepts a WebSocket makes every check itself, whatever path
// civetweb handed it, and takes only the page's own path, /ws. Pages with the token and read-only
// pages have limits of their own, so read-only pages never take the operator's place. Requests are
// bounded in size, their heads in time (a slow or half-open request cannot hold a worker).
//
// Threads: civetweb's workers serve requests; each WebSocket holds one of them for its life, and
// its page's requests run there (they may block until applied). What the server sends to a page
// goes through that page's bounded queue and a sender thread of its own, so a slow or stalled
// browser fills only its own queue: updates that no longer fit are dropped and counted, and the
// page is sent a fresh snapshot once its queue has room again. Results of a page's requests have a
// bound of their own: a page that asks and never reads is closed, as is one whose writes fail or
// that does not answer a ping within pong_timeout_ms (the keeper thread pings every page). Whoever
// publishes (push_all) never waits for a browser.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

struct mg_context;
struct mg_connection;

namespace host {

using Message = std::shared_ptr<const std::string>;

struct WebServerOptions {
    std::string address = "127.0.0.1";  // a literal IPv4 or IPv6 address
    int port = 0;                       // 0: one the system chooses
    std::string token;                  // required for changes; never empty
    size_t max_read_only = 32;          // pages without the token at once
    size_t max_control = 32;            // pages with the token at once
    size_t max_request_bytes = 4096;    // one message of a page
    size_t queue_bytes = 4 << 20;       // what may wait for one page
    size_t result_bytes = 64 << 10;     // results of a page's requests that may wait for it
    int ping_ms = 2000;                 // how often a page is pinged
    int pong_timeout_ms = 10000;        // a page that leaves a ping unanswered this long is closed
    int request_timeout_ms = 5000;      // an HTTP request's head must have come within this
};

// `[ADDR:]PORT` of --http: a port from 0 to 65535, optionally after an IPv4 address or an IPv6
// address in brackets. False with a message in `error`.
bool parse_listen_address(const std::string& text, std::string& address, int& port,
                          std::string& error);
// Whether a literal address is a loopback one (127.0.0.0/8, ::1).
bool is_loopback_address(const std::string& address);
// A token of 24 random bytes, in hexadecimal.
std::string generate_token();

class WebServer {
  public:
    struct Client;

    struct Handlers {
        // A page connected, or must be brought up to date after dropped updates: asks for a
        // snapshot soon (the publisher calls take_resyncs).
        std::function<void()> resync_wanted;
        // A request of a page (its text, at most max_request_bytes); returns the result message.
        // Runs on the page's worker thread and may block.
        std::function<std::string(const std::string& request, bool control)> request;
    };

    WebServer();
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens; false with a message when it cannot.
    bool start(const WebServerOptions& options, Handlers handlers, std::string& error);
    // Sends `last` to every page, lets the queues drain for at most `drain_ms`, then closes every
    // connection and stops.
    void stop(const Message& last, int drain_ms);

    int port() const { return port_.load(std::memory_order_acquire); }
    // The address to open, with the token.
    std::string url() const;

    // For the publisher (one thread): a message for every page that is up to date. A page whose
    // queue cannot take it loses it and waits for a snapshot.
    void push_all(const Message& message);
    // A snapshot goes to a page in parts, each of which fits its queue: the head (the page's
    // state, the log, the first variables), then the parts with the further variables. Updates
    // follow the head at once, so each part carries its variables as they are when it is made.
    // The pages whose head or next part is due and whose queue has room for it (`room` bytes, at
    // least part_bytes()): the publisher makes each one and sends it with send_snapshot.
    struct Resync {
        std::shared_ptr<Client> client;
        bool control;
        bool head;         // the head is due; else the part from variable `next` on
        bool first;        // the connection's first snapshot
        uint64_t dropped;  // messages this page has missed in all
        size_t next;       // the first variable of the part
        size_t room;       // what the page's queue can take now
    };
    std::vector<Resync> take_resyncs();
    // Queues the head or part; `next` is the first variable of the part after it, kComplete when
    // none follows.
    static constexpr size_t kComplete = SIZE_MAX;
    void send_snapshot(const Resync& resync, const Message& part, size_t next);
    // The most a snapshot's head or part should take: a quarter of a page's queue, within 4 KiB
    // and 1 MiB.
    size_t part_bytes() const;

    size_t clients() const;
    uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    uint64_t refused() const { return refused_.load(std::memory_order_relaxed); }
    // Pages the server closed: they read too little, answered no ping, or their writes failed.
    uint64_t closed() const { return closed_.load(std::memory_order_relaxed); }

  private:
    static int begin_request(mg_connection* connection);
    static int serve_file(mg_connection* connection, void* self);
    static int ws_connect(const mg_connection* connection, void* self);
    static void ws_ready(mg_connection* connection, void* self);
    static int ws_data(mg_connection* connection, int bits, char* data, size_t size, void* self);
    static void ws_close(const mg_connection* connection, void* self);

    // Why a request may not go on (an HTTP status and text), or 0.
    int check_request(const mg_connection* connection, std::string& reason) const;
    // The same for a WebSocket, and whether it may change the run; the page limits under lock_.
    int check_websocket(const mg_connection* connection, bool& control, std::string& reason) const;
    // Whether one more page of this kind may connect; under lock_.
    bool has_room(bool control) const;
    bool host_allowed(const std::string& host) const;
    bool token_valid(const mg_connection* connection) const;
    // The keeper: pings every page, closes those that answer none, ends the connections of
    // closed pages that do not go.
    void keep(const std::stop_token& stop);

    WebServerOptions options_;
    Handlers handlers_;
    mg_context* context_ = nullptr;
    // Set before civetweb's workers start when the port is given, and once it is known when the
    // system chooses it: the workers read it for every request, so it is atomic.
    std::atomic<int> port_{0};
    bool loopback_ = true;
    bool any_address_ = false;

    mutable std::mutex lock_;  // the client list
    std::vector<std::shared_ptr<Client>> clients_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> refused_{0};
    std::atomic<uint64_t> closed_{0};
    std::jthread keeper_;
};

}  // namespace host
