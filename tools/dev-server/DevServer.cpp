/*
 * Accepts loopback connections and runs one coroutine for each, which reads a request, passes it
 * through answer() to the DevService and writes the reply before it reads the next. Timer paths go
 * through a TimerTap, which logs them, holds POSTs while the gate is closed and adds the delay.
 * The gate reader, a further coroutine, turns FIFO lines into changes of that same TimerTap. The
 * shared state has no lock, so one thread must run the io_context. Coroutines hold shared pointers
 * to what they use, so they can outlast the DevServer object.
 */
#include "tools/dev-server/DevServer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "kit/model/JSONValue.h"

namespace horavo::dev {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

constexpr std::uint64_t bodyLimit = 1 << 20;

http::response<http::string_body> toResponse(const DevReply& reply, unsigned version, bool keepAlive) {
    http::response<http::string_body> response{static_cast<http::status>(reply.status), version};
    response.set(http::field::content_type, "application/json");
    response.keep_alive(keepAlive);
    response.body() = reply.body;
    // Sets Content-Length from the body, so it must come after the body is assigned; a keep-alive
    // client needs that length to find where the reply ends.
    response.prepare_payload();
    return response;
}

// The query is cut off first, so "/api/timer?x=1" matches and so does "/api/timer/stop", but
// "/api/timers" does not.
bool isTimerPath(std::string_view target) {
    const std::string_view path = target.substr(0, target.find('?'));
    return path == "/api/timer" || path.rfind("/api/timer/", 0) == 0;
}

}  // namespace

// The timer options with the open log and the gate's state; shared by every
// connection.
struct TimerTap {
    TimerOptions options;
    std::FILE* log = nullptr;
    // Pairs a "received" line with its "answered" line; it counts timer requests even when there
    // is no log.
    std::uint64_t next = 1;
    bool closed = false;
    // Each timer is owned here and by the coroutine that waits on it, so clearing the list does
    // not destroy a timer still in use.
    std::vector<std::shared_ptr<asio::steady_timer>> held;  // the changes waiting at the gate

    explicit TimerTap(TimerOptions given) : options(std::move(given)) {
        if (options.log) {
            // Append mode keeps the lines of earlier runs. A failure throws out of the DevServer
            // constructor before the port is opened.
            log = std::fopen(options.log->c_str(), "a");
            if (!log) throw std::runtime_error("cannot open the timer log " + options.log->string());
        }
    }
    ~TimerTap() {
        if (log) std::fclose(log);
    }

    void note(const std::string& text) const {
        if (options.note) options.note(text);
    }

    void command(const std::string& line) {
        if (line == "close") {
            closed = true;
            note("gate closed");
        } else if (line == "open") {
            closed = false;
            // Cancelling only queues the waiting coroutines to resume later on the io_context, so
            // none of them can change the list during this loop.
            for (const auto& wait : held) wait->cancel();
            held.clear();
            note("gate open");
        } else {
            note("gate: unknown command " + line);
        }
    }
    TimerTap(const TimerTap&) = delete;
    TimerTap& operator=(const TimerTap&) = delete;

    void write(JSONValue::Object line) {
        if (!log) return;
        const std::string text = JSONValue(std::move(line)).encodedData() + "\n";
        std::fwrite(text.data(), 1, text.size(), log);
        std::fflush(log);
    }
};

namespace {

// Handles one request; a timer request is logged, waits at the closed gate
// (a change) and the delay, and is logged again as it is answered.
asio::awaitable<DevReply> answer(const DevRequest& request, DevService& service, TimerTap& tap) {
    if (!isTimerPath(request.target)) co_return service.handle(request);
    const double id = static_cast<double>(tap.next++);
    tap.write({{"event", "received"}, {"id", id}, {"method", request.method},
               {"path", request.target}, {"body", request.body}});
    // The gate is looked at once, on arrival: reads pass a closed gate, and a request already in
    // its delay is not caught by a later "close".
    if (tap.closed && request.method == "POST") {
        // Until the gate opens: its "open" cancels the wait.
        auto wait = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                         asio::steady_timer::time_point::max());
        tap.held.push_back(wait);
        // The cast back to an integer makes the note say "held 1"; std::to_string on the double
        // would give "1.000000".
        tap.note("held " + std::to_string(static_cast<std::uint64_t>(id)));
        boost::system::error_code ignored;
        // The cancelled wait ends with an error code. Redirecting it keeps the await from
        // throwing, so the released request goes on to the delay and the service.
        co_await wait->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (tap.options.delay.count() > 0) {
        asio::steady_timer wait(co_await asio::this_coro::executor, tap.options.delay);
        boost::system::error_code ignored;
        co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    // The service sees the request only after both waits, so a GET answered while a change is held
    // still reports the old timer state.
    DevReply reply = service.handle(request);
    tap.write({{"event", "answered"}, {"id", id}, {"status", static_cast<double>(reply.status)}});
    co_return reply;
}

// The socket and the shared pointers are taken by value because the coroutine is detached and its
// frame must own them.
asio::awaitable<void> serve(tcp::socket socket, std::shared_ptr<DevService> service, std::shared_ptr<TimerTap> tap) {
    beast::flat_buffer buffer;
    try {
        for (;;) {
            // A parser takes one message, so each round needs a new one. The buffer stays outside
            // the loop because a read may already have fetched bytes of the next request.
            http::request_parser<http::string_body> parser;
            parser.body_limit(bodyLimit);
            boost::system::error_code failure;
            co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, failure));
            if (failure == http::error::body_limit) {
                // The rest of the oversized body is still unread, so the connection cannot carry
                // another request and is closed after this reply. The 11 means HTTP/1.1.
                auto response = toResponse(DevReply{413, R"({"error":"Request body too large"})"}, 11, false);
                co_await http::async_write(socket, response, asio::use_awaitable);
                break;
            }
            // Covers a client that closed between requests as well as a malformed request; both
            // end the connection without a reply.
            if (failure) break;
            const auto& request = parser.get();
            DevRequest devRequest{std::string(request.method_string()), std::string(request.target()),
                                  std::string(request[http::field::authorization]), request.body()};
            // answer() takes references, which stay valid while it is suspended because devRequest
            // and the pointers live in this coroutine's frame.
            const DevReply reply = co_await answer(devRequest, *service, *tap);
            auto response = toResponse(reply, request.version(), request.keep_alive());
            co_await http::async_write(socket, response, asio::use_awaitable);
            if (!response.keep_alive()) break;
        }
    } catch (const boost::system::system_error&) {
        // The peer went away mid-write: nothing to answer.
    }
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
}

// Opens the gate's FIFO for reading and writing, so that it never reads an
// end of file between two writers.
int openGate(const std::filesystem::path& path) {
    // Without O_CREAT the FIFO must exist beforehand.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open the gate " + path.string());
    struct stat st {};
    // Checks the opened descriptor rather than the path. Nothing owns the descriptor yet, so it is
    // closed by hand before the throw.
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("the gate " + path.string() + " is not a FIFO");
    }
    return fd;
}

asio::awaitable<void> readGate(asio::posix::stream_descriptor& gate, std::shared_ptr<TimerTap> tap) {
    std::string buffer;
    for (;;) {
        boost::system::error_code failure;
        // The length includes the newline, and the read may fetch more than one line. With
        // "close\nopen\n" it is 6: "close" is taken, 6 characters are erased, and "open\n" is left
        // for the next round.
        const std::size_t length = co_await asio::async_read_until(
            gate, asio::dynamic_buffer(buffer), '\n', asio::redirect_error(asio::use_awaitable, failure));
        if (failure) co_return;
        const std::string line = buffer.substr(0, length - 1);
        buffer.erase(0, length);
        tap->command(line);
    }
}

}  // namespace

struct DevServer::State {
    tcp::acceptor acceptor;
    asio::posix::stream_descriptor gate;
    std::shared_ptr<DevService> service;
    std::shared_ptr<TimerTap> tap;
    explicit State(asio::io_context& io) : acceptor(io), gate(io) {}
};

DevServer::DevServer(asio::io_context& io, std::uint16_t port, std::shared_ptr<DevService> service, TimerOptions timer)
    : state_(std::make_shared<State>(io)) {
    state_->service = std::move(service);
    state_->tap = std::make_shared<TimerTap>(std::move(timer));
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    // One plain line when the port cannot be had (in use, not allowed):
    // the error's own text would carry the library's source location.
    boost::system::error_code failure;
    state_->acceptor.open(endpoint.protocol(), failure);
    // Must be set before bind to have effect; it lets a restarted server take the port while old
    // connections linger in TIME_WAIT.
    if (!failure) state_->acceptor.set_option(tcp::acceptor::reuse_address(true), failure);
    if (!failure) state_->acceptor.bind(endpoint, failure);
    if (!failure) state_->acceptor.listen(asio::socket_base::max_listen_connections, failure);
    if (failure) {
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + failure.message());
    }
    if (state_->tap->options.gate) {
        // From here the stream descriptor owns the file descriptor and closes it.
        state_->gate.assign(openGate(*state_->tap->options.gate));
        asio::co_spawn(
            io, [state = state_]() -> asio::awaitable<void> { co_await readGate(state->gate, state->tap); },
            asio::detached);
    }
    asio::co_spawn(
        io,
        [state = state_]() -> asio::awaitable<void> {
            for (;;) {
                boost::system::error_code failure;
                tcp::socket socket = co_await state->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, failure));
                // The is_open check also ends the loop when an accept had completed just before
                // stop() closed the acceptor.
                if (failure == asio::error::operation_aborted || !state->acceptor.is_open()) co_return;
                if (failure) continue;
                asio::co_spawn(state->acceptor.get_executor(), serve(std::move(socket), state->service, state->tap), asio::detached);
            }
        },
        asio::detached);
}

DevServer::~DevServer() { stop(); }

// Gives the port the system chose when 0 was asked for. It throws once stop() has closed the
// acceptor.
std::uint16_t DevServer::port() const { return state_->acceptor.local_endpoint().port(); }

// Closing cancels the pending accept and gate read, which lets their coroutines end. Call it on
// the io_context's thread or while the context is not running; the destructor's repeat call finds
// both already closed.
void DevServer::stop() {
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
    state_->gate.close(ignored);
}

}  // namespace horavo::dev
