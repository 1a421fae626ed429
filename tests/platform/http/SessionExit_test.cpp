// How requests end with their io_context and with the process. The exit cases
// each run in a second process (this program again, one case of
// SessionExitCase): the process checks itself from an exit handler that runs
// after everything else, and the test checks how it ended. Under
// ThreadSanitizer nothing of the HTTP layer may run beside the exit.

#include "platform/http/Session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestServer.h"

namespace horavo::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kCaseVariable = "HORAVO_SESSION_EXIT_CASE";

bool inCase() { return std::getenv(kCaseVariable) != nullptr; }

std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Whether `fd` has something to read by `until` (now: without waiting).
bool readable(int fd, Clock::time_point until) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() < 0) return false;
        pollfd entry{fd, POLLIN, 0};
        const int polled = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (polled == 1) return true;
        if (polled < 0 && errno != EINTR) return false;
    }
}

// Accepts connections on 127.0.0.1; answers only when told.
class LoopbackServer {
public:
    LoopbackServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port_ = ntohs(address.sin_port);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // Runs `io` until a connection came and its request is in, at most 30 s.
    bool acceptWhileRunning(asio::io_context& io) {
        const auto until = Clock::now() + 30s;
        for (;;) {
            if (Clock::now() > until) return false;
            io.run_one_for(20ms);
            if (connection_ < 0) {
                pollfd entry{listener_, POLLIN, 0};
                if (::poll(&entry, 1, 0) == 1) connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            }
            if (connection_ >= 0 && readable(connection_, Clock::now())) return true;
        }
    }

    void answer() const {
        static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        if (::send(connection_, reply, sizeof reply - 1, MSG_NOSIGNAL) < 0) std::abort();
    }

    // Whether the client closed the connection, waiting up to 30 s. What it
    // sent is read and dropped on the way.
    bool closed() const {
        const auto until = Clock::now() + 30s;
        for (;;) {
            if (!readable(connection_, until)) return false;
            char buffer[4096];
            if (::recv(connection_, buffer, sizeof buffer, 0) <= 0) return true;
        }
    }

private:
    int listener_ = -1;
    int connection_ = -1;
    uint16_t port_ = 0;
};

// Long limits: only the end of the context may end these transfers.
const SessionSettings kPatient{.idleTimeout = 10min, .totalTimeout = 10min};

// The session is held by the awaiting frame only.
// (Requests go to send() as named values: g++ 12 copies a braced temporary
// into a coroutine's parameter unsoundly.)
asio::awaitable<void> sendHeld(std::shared_ptr<Session> session, std::string url, bool* resumed) {
    Request request{.url = std::move(url)};
    co_await session->send(std::move(request));
    *resumed = true;
}

// What the exit handler of a case checks; it lives through the exit.
struct AtExit {
    LoopbackServer server;
    std::size_t threads = threadCount();
    bool resumed = false;
    bool frameGone = false;
    bool frameMustGo = false;
};
AtExit* atExit = nullptr;

void checkAtExit() {
    const char* fault = nullptr;
    if (!atExit->server.closed()) fault = "the request's connection was still open at exit";
    else if (threadCount() != atExit->threads) fault = "a thread of the session still ran at exit";
    else if (atExit->resumed) fault = "a reply was delivered during exit";
    else if (atExit->frameMustGo && !atExit->frameGone) fault = "the awaiting frame outlived its io_context";
    if (!fault) {
        std::fputs("clean exit\n", stdout);
        std::fflush(stdout);
        return;
    }
    std::fprintf(stdout, "%s\n", fault);
    std::fflush(stdout);
    std::_Exit(1);
}

// Sets up the case's exit check before anything of the session exists.
void prepareExit() {
    atExit = new AtExit;
    std::atexit(checkAtExit);
}

// Marks its frame's end.
struct FrameEnd {
    bool* gone;
    ~FrameEnd() { *gone = true; }
};

asio::awaitable<void> sendMarked(std::shared_ptr<Session> session, std::string url, bool* resumed, bool* gone) {
    FrameEnd end{gone};
    Request request{.url = std::move(url)};
    co_await session->send(std::move(request));
    *resumed = true;
}

// The cases, each run alone in its own process by the tests below.
void ownedByItsPendingRequest() {
    prepareExit();
    {
        asio::io_context io;
        asio::co_spawn(io, sendHeld(std::make_shared<Session>(kPatient), atExit->server.url("/held"), &atExit->resumed),
                       asio::detached);
        ASSERT_TRUE(atExit->server.acceptWhileRunning(io));
    }
    // The context has gone with its transfer, and the frame with the session.
    EXPECT_TRUE(atExit->server.closed());
    EXPECT_EQ(threadCount(), atExit->threads);
}

void aliveAtExit() {
    prepareExit();
    // Made after the exit check, so they go before it runs.
    static asio::io_context io;
    static Session session(kPatient);
    asio::co_spawn(
        io, [url = atExit->server.url("/held")]() -> asio::awaitable<void> {
            Request request{.url = url};
            co_await session.send(std::move(request));
            atExit->resumed = true;
        },
        asio::detached);
    ASSERT_TRUE(atExit->server.acceptWhileRunning(io));
    std::exit(0);
}

void answeredDuringExit() {
    prepareExit();
    atExit->frameMustGo = true;
    static asio::io_context io;
    asio::co_spawn(io,
                   sendMarked(std::make_shared<Session>(kPatient), atExit->server.url("/held"), &atExit->resumed,
                              &atExit->frameGone),
                   asio::detached);
    ASSERT_TRUE(atExit->server.acceptWhileRunning(io));
    // The reply reaches the process as it exits: nothing runs to take it,
    // and the context's end destroys the awaiting frame unresumed.
    atExit->server.answer();
    std::exit(0);
}

void lookupThatNeverAnswers() {
    // No lookup at all without the stub: it would go to the machine's name server.
    ASSERT_NE(::dlsym(RTLD_DEFAULT, "horavo_resolver_stub_loaded"), nullptr);
    int announce[2];
    ASSERT_EQ(::pipe2(announce, O_CLOEXEC), 0);
    ::setenv("HORAVO_STUB_ANNOUNCE_FD", std::to_string(announce[1]).c_str(), 1);
    {
        asio::io_context io;
        Session session(kPatient);
        Request request{.url = std::string("http://") + std::getenv("HORAVO_STUB_HOLD_NAME") + "/x"};
        asio::co_spawn(io, session.send(std::move(request)), asio::detached);
        const auto until = Clock::now() + 30s;
        pollfd entry{announce[0], POLLIN, 0};
        while (::poll(&entry, 1, 0) != 1) {
            ASSERT_LT(Clock::now(), until) << "the lookup never started";
            io.run_one_for(20ms);
        }
        std::fputs("lookup held\n", stdout);
        std::fflush(stdout);
    }
    // The context and the process end while the lookup still waits.
}

class ExitCase : public testing::Test {
public:
    explicit ExitCase(void (*body)()) : body_(body) {}
    void TestBody() override { body_(); }

private:
    void (*body_)();
};

// The cases exist only in their own process, so that nothing else lists or
// runs them.
[[maybe_unused]] const bool casesRegistered = [] {
    if (!inCase()) return false;
    const std::pair<const char*, void (*)()> cases[] = {{"OwnedByItsPendingRequest", ownedByItsPendingRequest},
                                                        {"AliveAtExit", aliveAtExit},
                                                        {"AnsweredDuringExit", answeredDuringExit},
                                                        {"LookupThatNeverAnswers", lookupThatNeverAnswers}};
    for (const auto& [name, body] : cases) {
        testing::RegisterTest("SessionExitCase", name, nullptr, nullptr, __FILE__, __LINE__,
                              [body = body]() -> ExitCase* { return new ExitCase(body); });
    }
    return true;
}();

std::string selfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~ScopedEnv() { ::unsetenv(name_); }

private:
    const char* name_;
};

// The output and exit code of a case's process.
struct CaseRun {
    std::string output;
    int code;
};

CaseRun runCase(const std::string& name) {
    const ScopedEnv inCase(kCaseVariable, "1");
    test::ChildProcess child({selfPath(), "--gtest_filter=SessionExitCase." + name, "--gtest_brief=1"});
    std::string output = child.readAll();
    return {std::move(output), child.wait()};
}

TEST(SessionExit, EveryTransferEndsWithItsContextAndNothingRunsThroughTheExit) {
    if (inCase()) GTEST_SKIP();
    for (const char* name : {"OwnedByItsPendingRequest", "AliveAtExit", "AnsweredDuringExit"}) {
        SCOPED_TRACE(name);
        const CaseRun run = runCase(name);
        EXPECT_EQ(run.code, 0) << run.output;
        EXPECT_NE(run.output.find("clean exit"), std::string::npos) << run.output;
    }
}

TEST(SessionExit, ALookupThatNeverAnswersHoldsNoExit) {
    if (inCase()) GTEST_SKIP();
    const std::string asan =
        std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") + ":verify_asan_link_order=0";
    const ScopedEnv preload("LD_PRELOAD", RESOLVER_STUB);
    const ScopedEnv sanitizer("ASAN_OPTIONS", asan);
    // ThreadSanitizer otherwise waits a second at exit for the threads still
    // there (here libcurl's, blocked in the lookup).
    const std::string tsan =
        std::string(std::getenv("TSAN_OPTIONS") ? std::getenv("TSAN_OPTIONS") : "") + ":atexit_sleep_ms=0";
    const ScopedEnv threads("TSAN_OPTIONS", tsan);
    const ScopedEnv held("HORAVO_STUB_HOLD_NAME", "held-lookup.test");
    const ScopedEnv inCase(kCaseVariable, "1");
    test::ChildProcess child({selfPath(), "--gtest_filter=SessionExitCase.LookupThatNeverAnswers", "--gtest_brief=1"},
                             {.input = std::nullopt, .withStderr = true});
    std::string output;
    std::optional<Clock::time_point> held_at;
    while (auto line = child.readLine()) {
        output += *line + "\n";
        if (*line == "lookup held") held_at = Clock::now();
        if (held_at) break;
    }
    ASSERT_TRUE(held_at) << output;
    output += child.readAll();
    const int code = child.wait();
    const auto took = Clock::now() - *held_at;
    EXPECT_EQ(code, 0) << output;
    EXPECT_LT(took, 1s) << "the exit waited for the lookup: "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// A strand's context destroyed right after the last delivery: nothing of the
// session holds a copy of the strand beyond it.
TEST(SessionExit, AStrandsContextGoesRightAfterTheLastDelivery) {
    if (inCase()) GTEST_SKIP();
    test::TestServer server;
    server.otherwise([](const test::RecordedRequest&) { return test::Reply::text("ok"); });
    Session session;
    for (int round = 0; round < 20; ++round) {
        auto io = std::make_unique<asio::io_context>();
        std::atomic<int> replies{0};
        for (int i = 0; i < 3; ++i) {
            asio::co_spawn(
                asio::make_strand(*io),
                [&]() -> asio::awaitable<void> {
                    Request request{.url = server.url("/strand")};
                    if ((co_await session.send(std::move(request))).body == "ok") ++replies;
                },
                asio::detached);
        }
        std::thread runner([&] { io->run(); });
        runner.join();
        io.reset();
        EXPECT_EQ(replies.load(), 3);
    }
}

asio::awaitable<void> readHead(std::unique_ptr<BodyStream> stream, bool* resumed, bool* gone) {
    FrameEnd end{gone};
    co_await stream->head();
    *resumed = true;
}

// A reader still awaiting its stream's head when its session is dropped and
// then its context destroyed: the frame and the stream it holds go with the
// context, unresumed, and the connection closes.
TEST(SessionExit, AReaderAwaitingItsHeadGoesWithItsContext) {
    if (inCase()) GTEST_SKIP();
    LoopbackServer server;
    bool resumed = false;
    bool gone = false;
    {
        asio::io_context io;
        auto session = std::make_shared<Session>(kPatient);
        Request request{.url = server.url("/held")};
        asio::co_spawn(io, readHead(session->stream(std::move(request)), &resumed, &gone), asio::detached);
        ASSERT_TRUE(server.acceptWhileRunning(io));
        session.reset();
        io.poll();
    }
    EXPECT_FALSE(resumed);
    EXPECT_TRUE(gone);
    EXPECT_TRUE(server.closed());
}

}  // namespace
}  // namespace horavo::http
