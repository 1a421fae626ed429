// The URL session on keep-alive: 20,000 small GETs against a local server
// with 1 and 8 requests in flight. Printed: connections the server accepted
// (at most the number in flight) and requests per second, beside a plain
// libcurl multi loop with reused handles against the same server in the same
// run (x_plain_curl at least 0.9).

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/Session.h"

namespace horavo {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The total for one run, shared by all handles or coroutines: with 8 in flight each carries about
// 2,500 on average.
constexpr int REQUESTS = 20000;

// Answers every request on a connection with a 2-byte body, keeping it open;
// counts the connections it accepts.
class KeepAliveServer {
public:
    // Port 0 lets the system pick a free port, which url() reads back from the acceptor. The
    // acceptor already listens when the constructor returns, so a client may connect at once.
    // accept() is spawned before the thread starts, so that io_.run() finds work and does not
    // return immediately.
    KeepAliveServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        asio::co_spawn(io_, accept(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    // accept() never finishes by itself, so stop() is what makes run() return; the join must come
    // before io_ and acceptor_ are destroyed.
    ~KeepAliveServer() {
        io_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/ping"; }
    long accepted() const { return accepted_.load(); }

private:
    asio::awaitable<void> accept() {
        for (;;) {
            tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
            socket.set_option(tcp::no_delay(true));
            ++accepted_;
            // Spawned, not awaited, so the loop can accept the next connection while this one is
            // still being served.
            asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
        }
    }
    // Takes the socket by value: the coroutine owns it, and the connection closes when the
    // coroutine ends.
    static asio::awaitable<void> serve(tcp::socket socket) {
        // Lives as long as the connection, because a read may take in bytes beyond the current
        // request, which the next read needs.
        beast::flat_buffer buffer;
        // A client closing its connection arrives as an exception from async_read, which is the
        // usual way out of the loop.
        try {
            for (;;) {
                beast::http::request<beast::http::empty_body> request;
                co_await beast::http::async_read(socket, buffer, request, asio::use_awaitable);
                beast::http::response<beast::http::string_body> reply(beast::http::status::ok, request.version());
                reply.set(beast::http::field::content_type, "text/plain");
                reply.body() = "ok";
                reply.keep_alive(request.keep_alive());
                // Sets Content-Length, without which the client could not tell where the body ends
                // on a connection that stays open.
                reply.prepare_payload();
                co_await beast::http::async_write(socket, reply, asio::use_awaitable);
                if (!request.keep_alive()) break;
            }
        } catch (...) {
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    // Raised on the server's thread and read on the benchmark's, hence atomic.
    std::atomic<long> accepted_{0};
};

KeepAliveServer& server() {
    // Made on the first call and kept for all runs, so accepted() keeps growing and callers must
    // take differences.
    static KeepAliveServer instance;
    return instance;
}

// Must return the full size: libcurl takes any other count as a write error and fails the
// transfer.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The reference: `inFlight` easy handles made once, each re-added to the
// multi handle as soon as its request is done.
double plainCurlSeconds(const std::string& url, int inFlight) {
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> handles;
    int started = 0;
    for (int i = 0; i < inFlight; ++i) {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
        handles.push_back(easy);
        curl_multi_add_handle(multi, easy);
        ++started;
    }
    const auto start = Clock::now();
    int done = 0;
    while (done < REQUESTS) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            // Copied out first, since the message is no longer valid once its handle is removed.
            CURL* easy = message->easy_handle;
            // A finished handle must be removed before it can be added again for another transfer.
            // The open connection stays in the multi handle's pool, ready for reuse.
            curl_multi_remove_handle(multi, easy);
            ++done;
            if (started < REQUESTS) {
                curl_multi_add_handle(multi, easy);
                ++started;
            }
        }
        if (done < REQUESTS) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (CURL* easy : handles) curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    return seconds;
}

// The session: `inFlight` coroutines sending one request after another.
double sessionSeconds(const std::string& url, int inFlight, long& failures) {
    asio::io_context io;
    http::Session session;
    int started = 0;
    const auto start = Clock::now();
    for (int i = 0; i < inFlight; ++i) {
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                // The coroutines all run on the thread inside io.run(), and nothing is awaited
                // between the test and the increment, so exactly REQUESTS are started without a
                // lock.
                while (started < REQUESTS) {
                    ++started;
                    http::Request request;
                    request.url = url;
                    try {
                        auto response = co_await session.send(std::move(request));
                        if (response.status != 200 || response.body != "ok") ++failures;
                    } catch (...) {
                        ++failures;
                    }
                }
            },
            asio::detached);
    }
    // Returns once the coroutines have ended, so the locals they capture by reference outlive
    // them.
    io.run();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_KeepAliveGets(benchmark::State& state) {
    const int inFlight = static_cast<int>(state.range(0));
    const std::string url = server().url();
    for (auto _ : state) {
        const long beforePlain = server().accepted();
        const double plain = plainCurlSeconds(url, inFlight);
        const long plainConnections = server().accepted() - beforePlain;

        long failures = 0;
        const long before = server().accepted();
        const double seconds = sessionSeconds(url, inFlight, failures);
        const long connections = server().accepted() - before;
        state.SetIterationTime(seconds);

        state.counters["in_flight"] = inFlight;
        state.counters["connections"] = static_cast<double>(connections);
        state.counters["requests_per_s"] = REQUESTS / seconds;
        state.counters["plain_curl_connections"] = static_cast<double>(plainConnections);
        state.counters["plain_curl_requests_per_s"] = REQUESTS / plain;
        // Both sides send the same number of requests, so the ratio of times is the ratio of
        // rates: 2.0 s plain against 2.5 s here gives 0.8.
        state.counters["x_plain_curl"] = plain / seconds;
        if (failures) state.SkipWithError(("failed requests: " + std::to_string(failures)).c_str());
    }
}
// One iteration is already a full run of REQUESTS. Each repetition makes a new session and multi
// handle, so neither starts with open connections.
BENCHMARK(BM_KeepAliveGets)->Arg(1)->Arg(8)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace horavo

int main(int argc, char** argv) {
    // Runs before the first benchmark calls server() and so starts its thread, as global
    // initialisation belongs ahead of other threads.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
