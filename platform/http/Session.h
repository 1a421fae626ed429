#pragma once
// The URL session: HTTP and HTTPS requests on libcurl's multi socket
// interface, driven by the io_context of the coroutine that awaits them. Each
// io_context has one multi handle, with its connection cache, kept as a
// service of that context: a request progresses only while its context runs,
// no thread of this layer exists, and the context's shutdown ends every
// transfer and destroys every pending handler, so nothing here outlives it.
//
// A started request never observes the caller's cancellation and outlives the
// session object: the exchange runs to its end, and its result is delivered,
// while its context runs.
//
// Redirects (300, 301, 302, 303, 307, 308 with a Location, http and https
// only) are followed up to maxRedirects. After a 303 the request goes on as a
// GET (a HEAD stays one) without body or Content-* fields, as a POST does
// after 301 or 302; otherwise method and body stay. Credentials
// (Authorization, Cookie) go only to the first URL's scheme, host and port.
// Both send() and stream() report the reply whose body they give.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace horavo::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Reply headers, looked up by name without regard to letter case.
class Headers {
public:
    Headers() = default;
    explicit Headers(HeaderList entries) : entries_(std::move(entries)) {}

    // The value of the field; several fields of one name are joined by ", ".
    std::optional<std::string> get(std::string_view name) const;
    bool contains(std::string_view name) const { return get(name).has_value(); }
    const HeaderList& entries() const { return entries_; }
    void add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }
    // Continues the last field's value after a blank (a folded line).
    void appendToLast(std::string_view more) {
        if (entries_.empty()) return;
        entries_.back().second += ' ';
        entries_.back().second += more;
    }

private:
    HeaderList entries_;
};

struct Request {
    std::string method = "GET";
    std::string url{};
    // Sent exactly as given, in order. The session adds only what the
    // protocol needs (Host, Content-Length, Accept-Encoding).
    HeaderList headers{};
    std::optional<std::string> body{};
    // Per-request overrides of the session's settings.
    std::optional<std::chrono::milliseconds> idleTimeout{};
    std::optional<std::chrono::milliseconds> totalTimeout{};
    std::optional<std::size_t> maxBodyBytes{};
};

struct Response {
    long status = 0;
    Headers headers;  // of the final reply, after redirects
    std::string body;
    std::string url;  // the URL that gave the final reply
};

// The status and headers of a streamed reply.
struct ResponseHead {
    long status = 0;
    Headers headers;
    std::string url{};
};

// No HTTP reply: no connection, a time-out, a failed name lookup, a broken
// TLS exchange, a refused scheme, an oversized reply. what() describes it.
// `unsent` when nothing of the request can have reached the server (no
// connection was made, or the request never started).
class TransportError : public std::runtime_error {
public:
    enum class Reason { connect, timeout, tls, protocol, tooLarge, other };
    TransportError(Reason reason, const std::string& message, bool unsent = false)
        : std::runtime_error(message), reason_(reason), unsent_(unsent) {}
    Reason reason() const { return reason_; }
    bool unsent() const { return unsent_; }

private:
    Reason reason_;
    bool unsent_;
};

// A request that cannot be sent as given (a bad method, header name or value).
class InvalidRequest : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct SessionSettings {
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(20)};   // without any data
    std::chrono::milliseconds totalTimeout{std::chrono::seconds(60)};  // for the whole exchange
    std::size_t maxBodyBytes = 64 * 1024 * 1024;
    long maxRedirects = 10;
    // Tests only: trust this CA file instead of the system's store.
    // Verification itself is always on.
    std::optional<std::string> caFile{};
};

struct StreamState;

// The body of a streamed request, read piece by piece as it arrives. Read by
// one coroutine at a time, on one io_context: the transfer starts on the
// context of the first read. Dropping the stream stops its transfer.
class BodyStream {
public:
    explicit BodyStream(std::shared_ptr<StreamState> state) : state_(std::move(state)) {}
    ~BodyStream();
    BodyStream(const BodyStream&) = delete;
    BodyStream& operator=(const BodyStream&) = delete;

    // Stops the transfer as dropping the stream does; a later head() or
    // next() fails with TransportError at once, whatever was still buffered,
    // and a pending one as soon as the transfer's context runs. Safe from any
    // thread: the stop is handed to the transfer's context, which closes the
    // connection at once, also when no data flows; dropping the stream does
    // the same.
    void cancel();

    // Waits for the final reply's status and headers. Throws TransportError.
    boost::asio::awaitable<ResponseHead> head();
    // The next piece of the body, or none at its end. Throws TransportError.
    boost::asio::awaitable<std::optional<std::string>> next();

private:
    std::shared_ptr<StreamState> state_;
};

class Session {
public:
    explicit Session(SessionSettings settings = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const SessionSettings& settings() const { return *settings_; }

    // Throws InvalidRequest before sending, TransportError when no reply came.
    // Every HTTP status is a reply. Runs on the awaiting coroutine's context.
    boost::asio::awaitable<Response> send(Request request);

    // Starts a request whose body is handed over as it arrives. Throws
    // InvalidRequest at once for a request that cannot be sent. The body cap
    // applies to the whole stream.
    std::unique_ptr<BodyStream> stream(Request request);

private:
    // Shared with the transfers, which may outlive the session.
    std::shared_ptr<const SessionSettings> settings_;
};

}  // namespace horavo::http
