#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 with a port of its own choosing, for
// tests. It runs on its own thread, records every request and answers each
// route (method and raw path) from its script. Replies can be delayed by a
// timer or held until the test releases them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace horavo::test {

using Fields = std::vector<std::pair<std::string, std::string>>;

class ServerCore;

// Holds the replies that wait on it until `release` is called; after that
// nothing waits on it any more. Safe from any thread.
class Gate {
public:
    static std::shared_ptr<Gate> make() { return std::make_shared<Gate>(); }
    void release();
    bool released() const;

    // Used by the server: `wake` runs once, after release (at once if released).
    void whenReleased(std::function<void()> wake);

private:
    mutable std::mutex mutex_;
    bool released_ = false;
    std::vector<std::function<void()>> waiters_;
};

// One piece of a chunked reply body, sent after its delay and its gate.
struct Piece {
    std::string data{};
    std::chrono::milliseconds delay{0};
    std::shared_ptr<Gate> gate{};
};

struct Reply {
    int status = 200;
    Fields headers;
    std::string body;
    std::chrono::milliseconds delay{0};  // before the reply starts
    std::shared_ptr<Gate> gate;          // the reply waits until released
    std::vector<Piece> pieces;           // when given: a chunked body instead of `body`
    bool drop = false;                   // close the connection without replying

    static Reply json(std::string body, int status = 200);
    static Reply text(std::string body, int status = 200);
    static Reply html(std::string body, int status = 200);
    static Reply empty(int status);
    static Reply redirect(int status, std::string location);
    static Reply dropped();

    Reply& with(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    Reply& after(std::chrono::milliseconds wait) {
        delay = wait;
        return *this;
    }
    Reply& heldBy(std::shared_ptr<Gate> g) {
        gate = std::move(g);
        return *this;
    }
};

struct RecordedRequest {
    std::string method;
    std::string target;  // exactly as it came on the request line
    Fields headers;      // in order, names as sent
    std::string body;

    // The first field of that name, any letter case.
    std::optional<std::string> header(std::string_view name) const;
    std::string path() const;   // the target up to "?"
    std::string query() const;  // after "?", empty without one
};

class TestServer {
public:
    enum class Certificate { trusted, selfSigned, otherHost };
    using Handler = std::function<Reply(const RecordedRequest&)>;

    // Plain http, started.
    TestServer();
    // Plain http on `port`, started: one a HeldPort keeps, so that once this
    // server is gone what is sent there is refused and no other socket takes it.
    explicit TestServer(std::uint16_t port);
    // https with one of the test certificates (see TestCerts), started.
    explicit TestServer(Certificate certificate);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Stops accepting and ends every connection, held ones included.
    void stop();

    uint16_t port() const;
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
    std::string baseURL() const;
    std::string url(std::string_view target) const { return baseURL() + std::string(target); }

    // Scripts a route: the method ("*" for any) and the raw path before "?".
    // A route scripted again replaces its script.
    void on(std::string method, std::string path, Reply reply);            // every request
    void on(std::string method, std::string path, std::vector<Reply> replies);  // in turn, the last repeats
    void on(std::string method, std::string path, Handler handler);
    // For requests no route matches; by default a 404 with the text "No route".
    void otherwise(Handler handler);

    // Called on the server's thread for each request, before its reply.
    void onRequest(std::function<void(const RecordedRequest&)> observer);

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    // Blocks the calling thread until `count` requests came, or the limit passed.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // Blocks until `count` replies were written whole, or the limit passed.
    bool waitForReplies(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    // Connections accepted so far, and those still open at the server.
    std::size_t acceptedConnections() const;
    std::size_t openConnections() const;
    // Blocks until at most `count` connections are open, or the limit passed.
    bool waitForOpenConnectionsAtMost(std::size_t count,
                                      std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    std::shared_ptr<ServerCore> core_;
};

}  // namespace horavo::test
