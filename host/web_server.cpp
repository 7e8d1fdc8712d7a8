/*
 * Serves the built-in page files over HTTP and keeps one WebSocket per page, using civetweb.
 * begin_request() checks each request first; for an accepted WebSocket, ws_connect() registers a
 * Client, ws_ready() starts its sender thread, and ws_close() removes it and joins that thread.
 * push_all() merely queues messages, so a slow browser holds up its own sender and not the
 * publisher. A page whose queue overflows misses updates until take_resyncs() picks it and
 * send_snapshot() brings it up to date. Where both locks are held, the server's lock_ is taken
 * before a client's lock; keep that order.
 */
#include "host/web_server.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include "web/assets.h"

namespace host {

namespace {

constexpr int kWebSocketText = 0x1;
constexpr int kWebSocketClose = 0x8;
constexpr int kWebSocketPing = 0x9;
constexpr int kWebSocketPong = 0xA;
constexpr int kFinalFrame = 0x80;
constexpr int kExtraWorkers = 8;  // for plain requests while every page holds a worker
// Written as hex digits, 24 bytes make a token of 48 characters.
constexpr size_t kTokenBytes = 24;

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Accepts numeric addresses only; inet_pton does no name lookup.
bool is_ip_literal(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// "host:port", "[v6]:port" or "host" (port 80) into its parts; false when malformed.
bool split_host(const std::string& text, std::string& host, int& port) {
    std::string rest;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos) return false;
        // For "[::1]:8080" the bracket closes at index 4, so the host is "::1" and the rest
        // ":8080".
        host = text.substr(1, close - 1);
        rest = text.substr(close + 1);
    } else {
        // The first colon ends the host, so an IPv6 address without brackets fails: "::1" leaves
        // an empty host, and "fe80::1" leaves "::1" where a port should be.
        size_t colon = text.find(':');
        host = text.substr(0, colon);
        rest = colon == std::string::npos ? "" : text.substr(colon);
    }
    if (host.empty()) return false;
    if (rest.empty()) {
        port = 80;
        return true;
    }
    // At most five digits after the colon, so stoi cannot overflow; 99999 gets past this test and
    // fails the range test below.
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6 ||
        rest.find_first_not_of("0123456789", 1) != std::string::npos)
        return false;
    port = std::stoi(rest.substr(1));
    return port <= 65535;
}

// Compares without leaking through its time where the texts first differ.
bool same_secret(const std::string& a, const std::string& b) {
    // The length may show through the time; the loop then visits every character, wherever the
    // first difference lies.
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

int log_quietly(const mg_connection*, const char*) {
    return 1;  // civetweb's own messages stay out of plc-run's output; failures are reported
}

}  // namespace

// One connected page: its queue and the thread that empties it. clients_ shares ownership with the
// Resync objects, while civetweb holds just a raw pointer, so the entry must stay in clients_
// until ws_close(). `lock` guards the changing fields; `control` and `limit` are set before the
// client is registered.
struct WebServer::Client {
    // Null from ws_connect() to ws_ready(); take_resyncs() passes over the page during that time.
    mg_connection* connection = nullptr;
    bool control = false;
    size_t limit = 0;

    std::mutex lock;
    std::condition_variable wake;
    std::deque<Message> queue;
    // Includes the message being written, which stays in the queue until its write returns.
    size_t queued_bytes = 0;
    bool awaiting_snapshot = true;  // updates are dropped until the next snapshot
    bool first = true;
    bool closing = false;
    bool failed = false;  // a write failed: nothing more is sent
    uint64_t dropped = 0;
    std::thread sender;

    // Under `lock`.
    bool fits(size_t size) const { return queue.empty() || queued_bytes + size <= limit; }
    // Does not test the limit itself: push_all() asks fits() first, while answers, snapshots and
    // the stop message are queued whatever their size. The caller holds `lock`.
    void enqueue(const Message& message) {
        queued_bytes += message->size();
        queue.push_back(message);
        wake.notify_one();
    }

    // The sender thread. It writes without the lock, so push_all() can go on queueing while a
    // browser is slow.
    void send_loop() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            wake.wait(guard, [&] { return closing || (!queue.empty() && !failed); });
            // On closing, what is still queued is written first, unless a write has failed.
            if (closing && (queue.empty() || failed)) return;
            // The message stays at the front during the write, so an empty queue means that all
            // writes have returned, which stop() relies on. Other threads only append, so the
            // front is still this message afterwards.
            Message message = queue.front();
            guard.unlock();
            int written =
                mg_websocket_write(connection, kWebSocketText, message->data(), message->size());
            guard.lock();
            queue.pop_front();
            queued_bytes -= message->size();
            // civetweb returns 0 for a closed connection and a negative number for an error. The
            // queue is emptied so that stop() does not wait for messages that will not be sent.
            if (written <= 0) {
                failed = true;
                queue.clear();
                queued_bytes = 0;
            }
            wake.notify_all();  // stop() waits for empty queues
        }
    }
};

// A bare port such as "8080" listens on 127.0.0.1. "[::1]:8080" gives "::1" and 8080; "::1:8080"
// is refused, since the last colon could belong to the address. On failure `error` is set, and the
// outputs may already have been changed.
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
    // The length is tested before stoi runs, so the number cannot overflow. Port 0 is allowed: the
    // system then picks one, and start() reads it back.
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
        // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the
        // loop goes on until the buffer is full.
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
    }
    std::string text;
    for (unsigned char b : bytes) {
        static const char digits[] = "0123456789abcdef";
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

WebServer::WebServer() = default;

WebServer::~WebServer() {
    if (context_ != nullptr) stop(nullptr, 0);
}

// On success the server runs until stop(), which undoes both mg_start and mg_init_library. The
// options and handlers are stored before mg_start, because requests can arrive on civetweb's
// threads as soon as it listens.
bool WebServer::start(const WebServerOptions& options, Handlers handlers, std::string& error) {
    options_ = options;
    handlers_ = std::move(handlers);
    loopback_ = is_loopback_address(options.address);
    any_address_ = options.address == "0.0.0.0" || options.address == "::";
    bool v6 = options.address.find(':') != std::string::npos;
    std::string ports =
        (v6 ? "[" + options.address + "]" : options.address) + ":" + std::to_string(options.port);
    // civetweb keeps a worker busy for as long as a WebSocket is open, so the pool must be larger
    // than the number of pages, or plain requests would find no worker.
    std::string threads = std::to_string(options.max_clients + kExtraWorkers);
    const char* config[] = {"listening_ports", ports.c_str(), "num_threads", threads.c_str(),
                            "enable_keep_alive", "no", "enable_directory_listing", "no",
                            "request_timeout_ms", "10000",
                            // A page that sends nothing is pinged, and a write that cannot go on
                            // for this long fails: a stalled browser loses its connection.
                            "websocket_timeout_ms", "5000", "enable_websocket_ping_pong", "yes",
                            "max_request_size", "8192", nullptr};
    mg_init_library(0);
    mg_callbacks callbacks{};
    callbacks.begin_request = begin_request;
    callbacks.log_message = log_quietly;
    // Passing `this` as user data is how the static begin_request() finds its server.
    context_ = mg_start(&callbacks, this, config);
    if (context_ == nullptr) {
        // Balances mg_init_library on this path, since stop() does nothing while context_ is null.
        mg_exit_library();
        error =
            "--http: cannot listen on " + ports + " (in use, or not an address of this machine)";
        return false;
    }
    mg_server_port listening[4];
    int count = mg_get_server_ports(context_, 4, listening);
    // With port 0 in the options, only civetweb knows the port in use; url() and host_allowed()
    // need the real one.
    port_ = count > 0 ? listening[0].port : options.port;
    mg_set_request_handler(context_, "/", serve_file, this);
    mg_set_websocket_handler(context_, "/ws", ws_connect, ws_ready, ws_data, ws_close, this);
    return true;
}

// Queues `last` for each page that can still be written to, gives the senders up to `drain_ms` to
// finish, then closes everything. It must not run on a civetweb worker, because mg_stop waits for
// the workers to end. A second call returns at once.
void WebServer::stop(const Message& last, int drain_ms) {
    if (context_ == nullptr) return;
    if (last) {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& client : clients_) {
            std::lock_guard<std::mutex> client_guard(client->lock);
            if (!client->failed) client->enqueue(last);
        }
    }
    // One deadline for all pages together: with 1000 ms, ten stalled pages still cost one second,
    // not ten. With 0 the wait below merely looks at the queue.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(drain_ms);
    std::vector<std::shared_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Waiting on a copy leaves lock_ free, which ws_close() needs if a page disconnects
        // meanwhile.
        clients = clients_;
    }
    for (const auto& client : clients) {
        std::unique_lock<std::mutex> guard(client->lock);
        client->wake.wait_until(guard, deadline, [&] { return client->queue.empty(); });
    }
    // Set before mg_stop so that ws_connect() takes in no page while the connections are being
    // closed.
    stopping_.store(true);
    mg_stop(context_);  // closes every connection: ws_close ends each sender
    context_ = nullptr;
    mg_exit_library();
}

std::string WebServer::url() const {
    bool v6 = options_.address.find(':') != std::string::npos;
    // The any-address is for listening, not for a browser to open, so the loopback address of the
    // same family takes its place.
    std::string host = any_address_ ? (v6 ? "[::1]" : "127.0.0.1")
                                    : (v6 ? "[" + options_.address + "]" : options_.address);
    return "http://" + host + ":" + std::to_string(port_) + "/?token=" + options_.token;
}

// Tells whether a Host header, or the rest of an Origin, names this server. A foreign name that
// resolves to this machine is refused, because the browser still sends that name. The port must
// match as well; without one it counts as 80, since browsers leave out the default.
bool WebServer::host_allowed(const std::string& text) const {
    std::string host;
    int port = 0;
    if (!split_host(lower(text), host, port) || port != port_) return false;
    if (host == "localhost") return loopback_ || any_address_;
    // Listening on every interface, the server does not compare with its own addresses: a numeric
    // host passes, a name other than localhost does not.
    if (any_address_) return is_ip_literal(host);
    unsigned char ours[16], theirs[16];
    int family = options_.address.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    if (inet_pton(family, options_.address.c_str(), ours) != 1 ||
        inet_pton(family, host.c_str(), theirs) != 1)
        return false;
    // Comparing the binary forms makes spellings equal: "::1" matches "0:0:0:0:0:0:0:1". IPv4
    // fills just the first 4 of the 16 bytes.
    return std::memcmp(ours, theirs, family == AF_INET ? 4 : 16) == 0;
}

bool WebServer::token_valid(const mg_connection* connection) const {
    const mg_request_info* info = mg_get_request_info(connection);
    if (info->query_string == nullptr) return false;
    char given[128];
    int size = mg_get_var(info->query_string, std::strlen(info->query_string), "token", given,
                          sizeof given);
    // mg_get_var returns a negative number when the variable is missing or too long for the
    // buffer, so this test must come before the cast to size_t.
    return size > 0 && same_secret(std::string(given, static_cast<size_t>(size)), options_.token);
}

// Returns 0 when the request may go on, otherwise the HTTP status, with the text in `reason`.
int WebServer::check_request(const mg_connection* connection, std::string& reason) const {
    const mg_request_info* info = mg_get_request_info(connection);
    const char* host = mg_get_header(connection, "Host");
    if (host == nullptr || !host_allowed(host)) {
        reason = "this server does not answer for that host name";
        return 403;
    }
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

// civetweb calls this before its own handling: 0 lets the request go on to the handlers, another
// value means that the answer has been sent.
int WebServer::begin_request(mg_connection* connection) {
    auto* self = static_cast<WebServer*>(mg_get_user_data(mg_get_context(connection)));
    std::string reason;
    int status = self->check_request(connection, reason);
    const mg_request_info* info = mg_get_request_info(connection);
    if (status == 0 && std::strcmp(info->local_uri, "/ws") == 0) {
        // On a loopback address a page may connect without the token, but ws_connect() then gives
        // it no control.
        if (!self->loopback_ && !self->token_valid(connection)) {
            status = 403;
            reason = "the token is missing or wrong";
        } else if (self->clients() >= self->options_.max_clients) {
            status = 503;
            reason = "too many pages are connected";
        }
    }
    if (status == 0) return 0;
    if (std::strcmp(info->local_uri, "/ws") == 0) self->refused_.fetch_add(1);
    // Written by hand: civetweb's error page is not sent for a WebSocket's upgrade request.
    const char* text = status == 403   ? "Forbidden"
                       : status == 405 ? "Method Not Allowed"
                                       : "Service Unavailable";
    mg_printf(connection,
              "HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\n"
              "Content-Length: %zu\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n%s\n",
              status, text, reason.size() + 1, reason.c_str());
    return status;
}

// Looks the path up among the built-in assets by exact comparison, so no path reaches the file
// system.
int WebServer::serve_file(mg_connection* connection, void*) {
    const mg_request_info* info = mg_get_request_info(connection);
    std::string_view path = info->local_uri;
    if (path == "/") path = "/index.html";
    for (const web::Asset& asset : web::assets()) {
        if (asset.path != path) continue;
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
        // HEAD gets the same headers, Content-Length included, but no body.
        if (std::strcmp(info->request_method, "HEAD") != 0)
            mg_write(connection, asset.body.data(), asset.body.size());
        return 200;
    }
    mg_send_http_error(connection, 404, "no such file\n");
    return 404;
}

// Returning 0 accepts the page, another value refuses it.
int WebServer::ws_connect(const mg_connection* connection, void* data) {
    auto* self = static_cast<WebServer*>(data);
    auto client = std::make_shared<Client>();
    client->control = self->token_valid(connection);
    client->limit = self->options_.queue_bytes;
    std::lock_guard<std::mutex> guard(self->lock_);
    // The limit is tested again under the lock, because two pages can both pass the test in
    // begin_request() when one place is left.
    if (self->stopping_.load() || self->clients_.size() >= self->options_.max_clients) {
        self->refused_.fetch_add(1);
        return 1;
    }
    self->clients_.push_back(client);
    mg_set_user_connection_data(connection, client.get());
    return 0;
}

void WebServer::ws_ready(mg_connection* connection, void* data) {
    auto* self = static_cast<WebServer*>(data);
    auto* client = static_cast<Client*>(mg_get_user_connection_data(connection));
    {
        std::lock_guard<std::mutex> guard(client->lock);  // take_resyncs reads it
        client->connection = connection;
        // The new thread first takes client->lock, so it starts its work after this block, with
        // `connection` and `sender` set.
        client->sender = std::thread([client] { client->send_loop(); });
    }
    if (self->handlers_.resync_wanted) self->handlers_.resync_wanted();
}

// Runs on the connection's own worker. Returning 1 keeps the connection open, 0 closes it.
int WebServer::ws_data(mg_connection* connection, int bits, char* data, size_t size,
                       void* self_data) {
    auto* self = static_cast<WebServer*>(self_data);
    auto* client = static_cast<Client*>(mg_get_user_connection_data(connection));
    int opcode = bits & 0x0F;
    if (opcode == kWebSocketClose) return 0;
    if (opcode == kWebSocketPing || opcode == kWebSocketPong) return 1;
    if (opcode != kWebSocketText || (bits & kFinalFrame) == 0 ||
        size > self->options_.max_request_bytes) {
        // Too big, fragmented or binary: not a request of the page.
        const char* reason = size > self->options_.max_request_bytes
                                 ? "\x03\xF1request too big"     // 1009
                                 : "\x03\xEBunsupported frame";  // 1003
        {
            std::lock_guard<std::mutex> guard(client->lock);
            client->failed = true;  // the sender writes nothing more
        }
        // Outside the lock: a write to a stalled browser must not hold up the publisher.
        mg_websocket_write(connection, kWebSocketClose, reason, std::strlen(reason + 2) + 2);
        return 0;
    }
    // Called without a lock, since a request may wait for the watcher, and the publisher must be
    // able to queue messages for this page meanwhile.
    std::string result = self->handlers_.request(std::string(data, size), client->control);
    std::lock_guard<std::mutex> guard(client->lock);
    client->enqueue(std::make_shared<const std::string>(std::move(result)));
    return 1;
}

void WebServer::ws_close(const mg_connection* connection, void* data) {
    auto* self = static_cast<WebServer*>(data);
    auto* client = static_cast<Client*>(mg_get_user_connection_data(connection));
    if (client == nullptr) return;
    std::shared_ptr<Client> owner;
    {
        std::lock_guard<std::mutex> guard(self->lock_);
        auto it = std::find_if(self->clients_.begin(), self->clients_.end(),
                               [&](const auto& c) { return c.get() == client; });
        if (it == self->clients_.end()) return;
        // Keeps the client alive after it leaves the list, until its sender has been joined.
        owner = *it;
        self->clients_.erase(it);
    }
    {
        std::lock_guard<std::mutex> guard(owner->lock);
        owner->closing = true;
        owner->wake.notify_all();
    }
    // Joined without holding a lock, because the sender needs owner->lock to see `closing`. It
    // must have ended before this returns, as civetweb may release the connection afterwards.
    if (owner->sender.joinable()) owner->sender.join();
}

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
            // Updates before a page's first snapshot are not counted as dropped: the page has not
            // started to follow the run.
            if (!client->first) ++client->dropped;  // the snapshot will carry it
            continue;
        }
        // From here on the page gets no updates until a snapshot, since a message missing from the
        // middle would leave it with wrong values. What is already queued is still sent.
        if (!client->fits(message->size())) {
            client->awaiting_snapshot = true;
            ++client->dropped;
            dropped_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        client->enqueue(message);
    }
}

// Picks the pages that are ready for a snapshot. Waiting until the queue is at most half full, 500
// bytes of a limit of 1000, leaves room for the updates after it, so the page does not fall behind
// again at once.
std::vector<WebServer::Resync> WebServer::take_resyncs() {
    std::vector<Resync> out;
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& client : clients_) {
        std::lock_guard<std::mutex> client_guard(client->lock);
        if (client->failed || !client->awaiting_snapshot || client->connection == nullptr ||
            client->queued_bytes > client->limit / 2)
            continue;
        out.push_back(Resync{client, client->control, client->first, client->dropped});
    }
    return out;
}

// The publisher also calls push_all(), so no update can fall between making the snapshot and
// queueing it. The page may have failed or closed since take_resyncs(), hence the test; the Resync
// keeps the client itself alive.
void WebServer::send_snapshot(const Resync& resync, const Message& snapshot) {
    Client& client = *resync.client;
    std::lock_guard<std::mutex> guard(client.lock);
    if (client.failed || client.closing) return;
    client.enqueue(snapshot);
    // Cleared together with the queueing, under one lock, so the next update lands right behind
    // the snapshot.
    client.awaiting_snapshot = false;
    client.first = false;
}

size_t WebServer::clients() const {
    std::lock_guard<std::mutex> guard(lock_);
    return clients_.size();
}

}  // namespace host
