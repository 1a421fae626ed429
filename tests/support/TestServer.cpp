#include "tests/support/TestServer.h"

#include "tests/support/TestCerts.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <map>
#include <thread>

namespace horavo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

// The waiters are swapped out under the lock and called after it, so a callback may use the gate
// again. A second release finds the list empty, so no waiter is called twice.
void Gate::release() {
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        waiters.swap(waiters_);
    }
    for (auto& wake : waiters) wake();
}

bool Gate::released() const {
    std::lock_guard lock(mutex_);
    return released_;
}

// Checking and storing happen under one lock, so a release cannot slip in between and leave the
// callback waiting for good. On an open gate the callback runs at once, on the caller's thread.
void Gate::whenReleased(std::function<void()> wake) {
    {
        std::lock_guard lock(mutex_);
        if (!released_) {
            waiters_.push_back(std::move(wake));
            return;
        }
    }
    wake();
}

namespace {

Reply withBody(int status, std::string body, const char* contentType) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", contentType);
    return r;
}

}  // namespace

Reply Reply::json(std::string body, int status) {
    return withBody(status, std::move(body), "application/json");
}

Reply Reply::text(std::string body, int status) {
    return withBody(status, std::move(body), "text/plain; charset=utf-8");
}

Reply Reply::html(std::string body, int status) {
    return withBody(status, std::move(body), "text/html; charset=utf-8");
}

Reply Reply::empty(int status) {
    Reply r;
    r.status = status;
    return r;
}

Reply Reply::redirect(int status, std::string location) {
    Reply r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

Reply Reply::dropped() {
    Reply r;
    r.drop = true;
    return r;
}


// Names compare without regard to case. Of a repeated header only the first value is returned; the
// others remain in headers.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (beast::iequals(key, name)) return value;
    return std::nullopt;
}

// The target "/a?x=1" gives path "/a" and query "x=1". Without a question mark find() returns
// npos, and substr then takes the whole target.
std::string RecordedRequest::path() const {
    return target.substr(0, target.find('?'));
}

std::string RecordedRequest::query() const {
    auto q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// What one route answers with: a handler, when set, takes precedence over the replies.
struct Script {
    std::vector<Reply> replies;  // in turn, the last repeats
    std::size_t next = 0;
    TestServer::Handler handler;
};

// Must be owned by a shared_ptr, because connection() and wait() obtain weak references from the
// object itself.
class ServerCore : public std::enable_shared_from_this<ServerCore> {
public:
    // Port 0 lets the system choose a free port, which is read back into port_. The acceptor
    // listens from here on, so clients can already connect before start(); they are served once
    // the thread runs.
    explicit ServerCore(std::optional<TestServer::Certificate> certificate, std::uint16_t port = 0)
        : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)) {
        if (certificate) {
            // Asked for only here, so a plain http server never runs openssl.
            const auto& certs = TestCerts::shared();
            const CertAndKey& pair = *certificate == TestServer::Certificate::trusted      ? certs.trusted
                                     : *certificate == TestServer::Certificate::selfSigned ? certs.selfSigned
                                                                                           : certs.otherHost;
            tls_.emplace(asio::ssl::context::tls_server);
            tls_->use_certificate_chain_file(pair.certFile);
            tls_->use_private_key_file(pair.keyFile, asio::ssl::context::pem);
        }
        port_ = acceptor_.local_endpoint().port();
    }

    ~ServerCore() { stop(); }

    // The accept loop is queued before the thread starts, since run() returns at once when there
    // is no work.
    void start() {
        asio::co_spawn(io_, accept(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }

    // Runs once, so an explicit stop and the destructor can both call it. Closing is posted
    // because the acceptor belongs to the server thread. Stopping io_ leaves open connections
    // suspended until io_ itself is destroyed. Do not call this from a handler or observer: they
    // run on the very thread being joined.
    void stop() {
        std::call_once(stopped_, [this] {
            asio::post(io_, [this] {
                boost::system::error_code ignored;
                acceptor_.close(ignored);
                io_.stop();
            });
            if (thread_.joinable()) thread_.join();
        });
    }

    uint16_t port() const { return port_; }
    bool secure() const { return tls_.has_value(); }

    void script(std::string method, std::string path, Script script) {
        std::lock_guard lock(mutex_);
        // Setting the same method and path again replaces the whole entry, so its replies start
        // over from the first.
        routes_[{std::move(method), std::move(path)}] = std::move(script);
    }
    void otherwise(TestServer::Handler handler) {
        std::lock_guard lock(mutex_);
        fallback_ = std::move(handler);
    }
    void observe(std::function<void(const RecordedRequest&)> observer) {
        std::lock_guard lock(mutex_);
        observer_ = std::move(observer);
    }

    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return recorded_;
    }
    std::size_t requestCount() const {
        std::lock_guard lock(mutex_);
        return recorded_.size();
    }
    // Counts from the server's start, not from this call, so requests that came earlier satisfy it
    // at once.
    bool waitFor(std::size_t count, std::chrono::milliseconds limit) const {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return recorded_.size() >= count; });
    }
    // Counts replies written to the end; dropped connections and failed writes do not add to it.
    bool waitForReplies(std::size_t count, std::chrono::milliseconds limit) const {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return replied_ >= count; });
    }
    std::size_t accepted() const {
        std::lock_guard lock(mutex_);
        return accepted_;
    }
    std::size_t open() const {
        std::lock_guard lock(mutex_);
        return open_;
    }
    bool waitForOpenAtMost(std::size_t count, std::chrono::milliseconds limit) const {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return open_ <= count; });
    }

private:
    asio::awaitable<void> accept() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            // Closing the acceptor in stop() completes the pending accept with an error, which
            // ends the loop.
            if (ec) co_return;
            asio::co_spawn(io_, connection(std::move(socket)), asio::detached);
        }
    }

    // Counts a connection open while its coroutine lives; the server's own
    // end destroys the coroutines after the counts, so it is not counted then.
    struct Open {
        explicit Open(const std::shared_ptr<ServerCore>& c) : core(c) { c->counted(+1); }
        ~Open() {
            // Once ~ServerCore has begun, lock() gives null. That matters because mutex_ and the
            // counters are declared after io_ and so are already gone when io_ destroys the
            // remaining coroutines.
            if (auto c = core.lock()) c->counted(-1);
        }
        std::weak_ptr<ServerCore> core;
    };
    void counted(int change) {
        {
            std::lock_guard lock(mutex_);
            if (change > 0) ++accepted_;
            // Adding -1 to the unsigned count wraps round to the right result: 3 becomes 2.
            // accepted_ only ever grows.
            open_ += change;
        }
        arrived_.notify_all();
    }
    void replied() {
        {
            std::lock_guard lock(mutex_);
            ++replied_;
        }
        arrived_.notify_all();
    }

    asio::awaitable<void> connection(tcp::socket socket) {
        // Made before the handshake, so a client that refuses the certificate still counts as an
        // accepted connection.
        Open open(shared_from_this());
        if (tls_) {
            asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
            boost::system::error_code ec;
            co_await stream.async_handshake(asio::ssl::stream_base::server,
                                            asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;  // the client refused us, or spoke no TLS
            co_await serve(stream);
        } else {
            co_await serve(socket);
        }
    }

    // Looks for the exact method first, then "*" for the same path, then the fallback handler, and
    // answers 404 if none is set. The query string plays no part in the match.
    Reply pick(const RecordedRequest& request) {
        Script* script = nullptr;
        TestServer::Handler fallback;
        std::unique_lock lock(mutex_);
        auto it = routes_.find({request.method, request.path()});
        if (it == routes_.end()) it = routes_.find({"*", request.path()});
        if (it != routes_.end()) script = &it->second;
        if (!script) {
            fallback = fallback_;
            lock.unlock();
            return fallback ? fallback(request) : Reply::text("No route", 404);
        }
        if (script->handler) {
            // The handler is copied before unlocking, as on() may replace the route while it runs.
            auto handler = script->handler;
            lock.unlock();
            return handler(request);
        }
        if (script->replies.empty()) return Reply::text("No route", 404);
        // The last reply repeats: with two replies, next goes 0, 1, 2 and then stays at 2, giving
        // indexes 0, 1, 1. The empty list is ruled out above, since size() - 1 would wrap round.
        std::size_t index = std::min(script->next, script->replies.size() - 1);
        script->next = index + 1;
        return script->replies[index];
    }

    // Stores the request before calling the observer, so an observer that asks for requestCount()
    // finds this one included.
    void record(const RecordedRequest& request) {
        std::function<void(const RecordedRequest&)> observer;
        {
            std::lock_guard lock(mutex_);
            recorded_.push_back(request);
            observer = observer_;
        }
        arrived_.notify_all();
        if (observer) observer(request);
    }

    // Waits for a delay and then a gate, on this server's thread.
    asio::awaitable<void> wait(std::chrono::milliseconds delay, const std::shared_ptr<Gate>& gate) {
        if (delay.count() > 0) {
            asio::steady_timer timer(io_, delay);
            boost::system::error_code ec;
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        if (gate) {
            // Serves as an event rather than a clock: it is set never to expire, so cancelling it
            // is what wakes the coroutine.
            auto timer = std::make_shared<asio::steady_timer>(io_, asio::steady_timer::time_point::max());
            // release() may be called on another thread, and a timer must not be used from two at
            // once, so the cancel is posted to the server thread. The weak pointers let a gate
            // outlive both the server and the waiting connection.
            gate->whenReleased([core = weak_from_this(), weak = std::weak_ptr(timer)] {
                if (auto self = core.lock())
                    asio::post(self->io_, [weak] {
                        if (auto t = weak.lock()) t->cancel();
                    });
            });
            boost::system::error_code ec;
            // If the gate is already open, the cancel may come before there is a wait to end, so
            // the wait is skipped. If it opens after this check, the posted cancel runs only once
            // the coroutine has suspended, because both use the same thread.
            if (!gate->released()) co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }

    // Serves requests on one connection, plain or TLS, until the client closes, an error occurs,
    // the reply is a drop or keep-alive is off.
    template <typename Stream>
    asio::awaitable<void> serve(Stream& stream) {
        // Outlives each turn of the loop because a read may already take in bytes of the next
        // request.
        beast::flat_buffer buffer;
        for (;;) {
            // A parser handles a single message, so each request gets a new one.
            bhttp::request_parser<bhttp::string_body> parser;
            // A body above 16 MiB makes the read fail, which closes the connection without
            // recording the request.
            parser.body_limit(16 * 1024 * 1024);
            boost::system::error_code ec;
            co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            auto& message = parser.get();
            RecordedRequest request;
            request.method = std::string(message.method_string());
            request.target = std::string(message.target());
            for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
            request.body = message.body();
            const bool keepAlive = message.keep_alive();
            // Recorded before any waiting, so a test can see the request arrive while its reply is
            // still held at a gate.
            record(request);

            Reply reply = pick(request);
            co_await wait(reply.delay, reply.gate);
            // Checked after the wait, so a drop can be timed too. Returning destroys the socket,
            // and the client gets no response at all.
            if (reply.drop) co_return;

            if (reply.pieces.empty()) {
                bhttp::response<bhttp::string_body> response(static_cast<bhttp::status>(reply.status), 11);
                // insert() adds a field where set() would replace it, so a reply can send the same
                // header twice, such as two Set-Cookie lines. The 11 above stands for HTTP/1.1.
                for (const auto& [name, value] : reply.headers) response.insert(name, value);
                response.body() = reply.body;
                response.keep_alive(keepAlive);
                // Derives Content-Length from the body, so the body must be set first.
                response.prepare_payload();
                co_await bhttp::async_write(stream, response, asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return;
            } else {
                // A reply in pieces goes out chunked and its body field is not used. The header is
                // written by itself, so the client has it even while the first piece is still
                // waiting.
                bhttp::response<bhttp::empty_body> response(static_cast<bhttp::status>(reply.status), 11);
                for (const auto& [name, value] : reply.headers) response.insert(name, value);
                response.keep_alive(keepAlive);
                response.chunked(true);
                bhttp::response_serializer<bhttp::empty_body> serializer(response);
                co_await bhttp::async_write_header(stream, serializer, asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return;
                for (const auto& piece : reply.pieces) {
                    co_await wait(piece.delay, piece.gate);
                    // The chunk "hello" is sent as "5\r\nhello\r\n". The buffer only points into
                    // piece.data, which stays alive in this coroutine's reply. A piece should hold
                    // some data, since a chunk of size zero marks the end of a chunked body.
                    co_await asio::async_write(stream, bhttp::make_chunk(asio::buffer(piece.data)),
                                               asio::redirect_error(asio::use_awaitable, ec));
                    if (ec) co_return;
                }
                co_await asio::async_write(stream, bhttp::make_chunk_last(),
                                           asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return;
            }
            // Reached only when the whole reply was written without error. The client may not have
            // read it yet.
            replied();
            if (!keepAlive) co_return;
        }
    }

    // The TLS context outlives the io_context, whose end destroys the
    // connections still open.
    std::optional<asio::ssl::context> tls_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    uint16_t port_ = 0;
    std::thread thread_;
    std::once_flag stopped_;

    // Guards the members below it; port_ and tls_ need no lock, as they are set in the constructor
    // and not changed later.
    mutable std::mutex mutex_;
    // Shared by waits for requests, replies and open connections, so changes use notify_all:
    // waking a single thread could pick one whose condition is still unmet.
    mutable std::condition_variable arrived_;
    // Keyed by method and path, where the method "*" stands for any.
    std::map<std::pair<std::string, std::string>, Script> routes_;
    TestServer::Handler fallback_;
    std::function<void(const RecordedRequest&)> observer_;
    std::vector<RecordedRequest> recorded_;
    std::size_t replied_ = 0;
    std::size_t accepted_ = 0;
    std::size_t open_ = 0;
};

TestServer::TestServer() : core_(std::make_shared<ServerCore>(std::nullopt)) {
    // Started only after make_shared has finished, because shared_from_this() does not work while
    // the object is being constructed.
    core_->start();
}

TestServer::TestServer(std::uint16_t port) : core_(std::make_shared<ServerCore>(std::nullopt, port)) {
    core_->start();
}

TestServer::TestServer(Certificate certificate) : core_(std::make_shared<ServerCore>(certificate)) {
    core_->start();
}

TestServer::~TestServer() {
    stop();
}

void TestServer::stop() {
    core_->stop();
}

uint16_t TestServer::port() const {
    return core_->port();
}

std::string TestServer::baseURL() const {
    // Uses the address, not a host name, which matches the IP entry in the trusted and self-signed
    // certificates.
    return std::string(core_->secure() ? "https" : "http") + "://127.0.0.1:" + std::to_string(core_->port());
}

void TestServer::on(std::string method, std::string path, Reply reply) {
    // As the last reply repeats, this one answers every matching request.
    core_->script(std::move(method), std::move(path), Script{{std::move(reply)}, 0, nullptr});
}

void TestServer::on(std::string method, std::string path, std::vector<Reply> replies) {
    core_->script(std::move(method), std::move(path), Script{std::move(replies), 0, nullptr});
}

void TestServer::on(std::string method, std::string path, Handler handler) {
    core_->script(std::move(method), std::move(path), Script{{}, 0, std::move(handler)});
}

void TestServer::otherwise(Handler handler) {
    core_->otherwise(std::move(handler));
}

void TestServer::onRequest(std::function<void(const RecordedRequest&)> observer) {
    core_->observe(std::move(observer));
}

std::vector<RecordedRequest> TestServer::requests() const {
    return core_->requests();
}

std::size_t TestServer::requestCount() const {
    return core_->requestCount();
}

bool TestServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    return core_->waitFor(count, limit);
}

bool TestServer::waitForReplies(std::size_t count, std::chrono::milliseconds limit) const {
    return core_->waitForReplies(count, limit);
}

std::size_t TestServer::acceptedConnections() const {
    return core_->accepted();
}

std::size_t TestServer::openConnections() const {
    return core_->open();
}

bool TestServer::waitForOpenConnectionsAtMost(std::size_t count, std::chrono::milliseconds limit) const {
    return core_->waitForOpenAtMost(count, limit);
}

}  // namespace horavo::test
