/*
 * Implements web-socket client sessions and tasks on Boost.Beast, run by the caller's io_context.
 * A session holds the TLS context and hands out tasks, keeping weak references so that
 * invalidating it can cancel them. A task's public calls are posted to its own strand, where a
 * state machine resolves, connects, does the TLS handshake for wss, upgrades, and then reads and
 * writes. Sends and one receive may be queued before the connection is open. Results go back
 * through handlers posted to the strand, and a failure is remembered to answer later calls.
 */
#include "platform/websocket/WebSocket.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <deque>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace horavo {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bws = boost::beast::websocket;
using tcp = asio::ip::tcp;

class WebSocketCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "horavo.websocket"; }
    std::string message(int value) const override {
        switch (static_cast<WebSocketError>(value)) {
            case WebSocketError::badURL: return "not a usable web-socket URL";
            case WebSocketError::timedOut: return "the request timed out";
            case WebSocketError::cancelled: return "cancelled";
            case WebSocketError::closed: return "the connection was closed";
        }
        // Reached for values outside the enum, since an error_code can carry any int.
        return "web-socket error";
    }
};

struct Target {
    bool tls = false;
    std::string host;        // decoded, without IPv6 brackets: for resolving and TLS
    std::string port;
    std::string hostHeader;  // as written in the URL, with the port when one was given
    std::string resource;    // path and query
};

// Returns nullopt unless the text is a ws or wss URI with a usable host. For a wss URL with host
// h, no port, no path and the query x=1, the result is port "443", hostHeader "h" and resource
// "/?x=1".
std::optional<Target> parseTarget(const std::string& text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return std::nullopt;
    const boost::urls::url_view url = *parsed;
    Target target;
    switch (url.scheme_id()) {
        case boost::urls::scheme::ws: target.tls = false; break;
        case boost::urls::scheme::wss: target.tls = true; break;
        default: return std::nullopt;
    }
    if (!url.has_authority()) return std::nullopt;
    target.host = url.host_address();
    if (target.host.empty()) return std::nullopt;
    // A decoded host with control characters or spaces would reach the resolver
    // and the Host header as something other than what the URL says.
    for (unsigned char c : target.host) {
        // The unsigned type matters: bytes from 0x80 up would be negative in a signed char and be
        // rejected here as control characters.
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    }
    // A URL may end its authority with a bare colon, which has_port() accepts with an empty port.
    // That counts as no port, so the scheme's default is used and the Host header stays without
    // one.
    const bool hasPort = url.has_port() && !url.port().empty();
    target.port = hasPort ? std::string(url.port()) : (target.tls ? "443" : "80");
    target.hostHeader = std::string(url.encoded_host());
    if (hasPort) target.hostHeader += ":" + target.port;
    // An HTTP request target has to start with a slash, so an empty path becomes "/". The encoded
    // forms are kept so that percent escapes go out as written.
    target.resource = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
    if (url.has_query()) target.resource += "?" + std::string(url.encoded_query());
    return target;
}

std::error_code toStd(const boost::system::error_code& ec) { return static_cast<std::error_code>(ec); }

// A task that can never connect: bad URL or an invalidated session.
class FailedTask final : public WebSocketTask, public std::enable_shared_from_this<FailedTask> {
public:
    FailedTask(asio::io_context& io, std::error_code error) : strand_(asio::make_strand(io)), error_(error) {}
    void resume() override {}
    void receive(WebSocketReceiveHandler handler) override {
        // Captures the error by value and not the task, so the handler still runs if the task is
        // released first.
        asio::post(strand_, [handler = std::move(handler), error = error_] {
            if (handler) handler(error, {});
        });
    }
    void send(std::string, WebSocketSendHandler handler) override {
        asio::post(strand_, [handler = std::move(handler), error = error_] {
            if (handler) handler(error);
        });
    }
    void cancel(std::uint16_t) override {}

private:
    asio::strand<asio::io_context::executor_type> strand_;
    std::error_code error_;
};

// One connection, with the TLS layer chosen at compile time. After construction, members are
// touched only on strand_, so they need no lock. Each pending operation holds a shared_ptr to the
// task, which therefore lives until its last completion has run, even if the owner lets go
// earlier.
template <bool Tls>
class BeastTask final : public WebSocketTask, public std::enable_shared_from_this<BeastTask<Tls>> {
    // Asio's own TLS stream: Beast 1.81's ssl_stream declares its teardown
    // twice in a way clang finds ambiguous.
    using Next = std::conditional_t<Tls, asio::ssl::stream<beast::tcp_stream>, beast::tcp_stream>;
    using Stream = bws::stream<Next>;

public:
    // Resolver, timer and stream are built on strand_, so their completion handlers run there
    // without being bound to it one by one.
    BeastTask(asio::io_context& io, std::shared_ptr<asio::ssl::context> ssl, Target target,
              const WebSocketConfiguration& configuration)
        : strand_(asio::make_strand(io)),
          resolver_(strand_),
          timer_(strand_),
          ssl_(std::move(ssl)),
          target_(std::move(target)),
          configuration_(configuration) {
        if constexpr (Tls) {
            stream_.emplace(strand_, *ssl_);
        } else {
            stream_.emplace(strand_);
        }
    }

    void resume() override {
        asio::post(strand_, [self = this->shared_from_this()] { self->start(); });
    }

    void receive(WebSocketReceiveHandler handler) override {
        asio::post(strand_, [self = this->shared_from_this(), handler = std::move(handler)]() mutable {
            self->startReceive(std::move(handler));
        });
    }

    void send(std::string text, WebSocketSendHandler handler) override {
        asio::post(strand_, [self = this->shared_from_this(), text = std::move(text),
                             handler = std::move(handler)]() mutable {
            self->enqueue(std::move(text), std::move(handler));
        });
    }

    void cancel(std::uint16_t closeCode) override {
        asio::post(strand_, [self = this->shared_from_this(), closeCode] { self->close(closeCode); });
    }

private:
    // States only move forward. A failure or cancel before open goes straight to closed; a cancel
    // when open passes through closing. Completion handlers check the state first and drop out if
    // it has moved on while they were pending.
    enum class State { idle, connecting, open, closing, closed };

    struct Outgoing {
        std::string text;
        WebSocketSendHandler handler;
    };

    void start() {
        // A second resume, or one after cancel, does nothing.
        if (state_ != State::idle) return;
        state_ = State::connecting;
        // One deadline covers resolving, connecting, TLS and the upgrade together; it isn't
        // restarted between steps.
        timer_.expires_after(configuration_.requestTimeout);
        timer_.async_wait([self = this->shared_from_this()](boost::system::error_code ec) {
            // Cancelling the timer gives an ec, but an expiry already queued arrives without one,
            // so the state is checked as well.
            if (ec || self->state_ != State::connecting) return;
            self->fail(WebSocketError::timedOut);
        });
        resolver_.async_resolve(target_.host, target_.port,
                                [self = this->shared_from_this()](boost::system::error_code ec,
                                                                  tcp::resolver::results_type results) {
                                    if (self->state_ != State::connecting) return;
                                    if (ec) return self->fail(toStd(ec));
                                    self->connectTo(results);
                                });
    }

    void connectTo(const tcp::resolver::results_type& results) {
        // Tries the resolved endpoints in turn until one connects; an error here means none did.
        beast::get_lowest_layer(*stream_).async_connect(
            results, [self = this->shared_from_this()](boost::system::error_code ec, const tcp::endpoint&) {
                if (self->state_ != State::connecting) return;
                if (ec) return self->fail(toStd(ec));
                if constexpr (Tls) {
                    self->startTls();
                } else {
                    self->upgrade();
                }
            });
    }

    void startTls() {
        auto& tls = stream_->next_layer();
        boost::system::error_code ec;
        // Parsed only for its ec: an error means the host is a name and not an address literal.
        asio::ip::make_address(target_.host, ec);
        // Server name indication carries host names only, never address literals.
        if (ec && !SSL_set_tlsext_host_name(tls.native_handle(), target_.host.c_str())) {
            return fail(std::make_error_code(std::errc::invalid_argument));
        }
        tls.set_verify_mode(asio::ssl::verify_peer);
        // verify_peer alone checks the certificate chain; this callback also requires the
        // certificate to match the host. It needs the host without IPv6 brackets, as Target keeps
        // it.
        tls.set_verify_callback(asio::ssl::host_name_verification(target_.host));
        tls.async_handshake(asio::ssl::stream_base::client,
                            [self = this->shared_from_this()](boost::system::error_code ec) {
                                if (self->state_ != State::connecting) return;
                                if (ec) return self->fail(toStd(ec));
                                self->upgrade();
                            });
    }

    void upgrade() {
        // Liveness is the owner's business: no idle timeout, no pings of our own.
        bws::stream_base::timeout limits{};
        // Beast applies this limit to the closing handshake too, so a peer that doesn't answer a
        // close can't hold the task in closing indefinitely.
        limits.handshake_timeout = configuration_.requestTimeout;
        limits.idle_timeout = bws::stream_base::none();
        limits.keep_alive_pings = false;
        stream_->set_option(limits);
        // A longer incoming message fails the read, which ends the connection through fail().
        stream_->read_message_max(configuration_.maximumMessageSize);
        stream_->text(true);
        stream_->async_handshake(target_.hostHeader, target_.resource,
                                 [self = this->shared_from_this()](boost::system::error_code ec) {
                                     if (self->state_ != State::connecting) return;
                                     if (ec) return self->fail(toStd(ec));
                                     self->timer_.cancel();
                                     // Has to be set before writeNext(), which does nothing in
                                     // other states. Sends queued earlier start to go out here,
                                     // and a receive made earlier gets its read.
                                     self->state_ = State::open;
                                     self->writeNext();
                                     if (self->receiver_) self->readNext();
                                 });
    }

    void startReceive(WebSocketReceiveHandler handler) {
        if (!handler) return;
        // One receive may wait at a time. A second is refused with operation_in_progress and the
        // first stays in place.
        if (receiver_) {
            return deliver(std::move(handler), std::make_error_code(std::errc::operation_in_progress));
        }
        if (state_ == State::closed) return deliver(std::move(handler), error_);
        if (state_ == State::closing) return deliver(std::move(handler), WebSocketError::cancelled);
        receiver_ = std::move(handler);
        if (state_ == State::open) readNext();
    }

    // Reads one message for each waiting receive, never ahead of demand. Beast handles pings and a
    // peer's close while a read is running, so an owner that wants to notice them keeps a receive
    // outstanding.
    void readNext() {
        if (reading_) return;
        reading_ = true;
        stream_->async_read(buffer_, [self = this->shared_from_this()](boost::system::error_code ec, std::size_t) {
            self->reading_ = false;
            if (ec) {
                const std::error_code error =
                    ec == bws::error::closed ? std::error_code(WebSocketError::closed) : toStd(ec);
                // A close we started finishes in its own completion.
                if (self->state_ == State::closing) {
                    if (self->receiver_) self->deliver(std::exchange(self->receiver_, nullptr), WebSocketError::cancelled);
                    return;
                }
                return self->fail(error);
            }
            // A message that completes after close() has begun is discarded, and the waiting
            // receive is told it was cancelled.
            if (self->state_ != State::open) {
                self->buffer_.consume(self->buffer_.size());
                if (self->receiver_) self->deliver(std::exchange(self->receiver_, nullptr), WebSocketError::cancelled);
                return;
            }
            WebSocketMessage message;
            message.kind = self->stream_->got_text() ? WebSocketMessageKind::text : WebSocketMessageKind::binary;
            message.data = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            // receiver_ is emptied before the handler runs, so the handler can call receive()
            // again for the next message without being refused.
            if (auto handler = std::exchange(self->receiver_, nullptr)) {
                asio::post(self->strand_, [handler = std::move(handler), message = std::move(message)]() mutable {
                    handler({}, std::move(message));
                });
            }
        });
    }

    void enqueue(std::string text, WebSocketSendHandler handler) {
        if (state_ == State::closed) return deliverSend(std::move(handler), error_);
        if (state_ == State::closing) return deliverSend(std::move(handler), WebSocketError::cancelled);
        // While idle or connecting the message just waits here; upgrade() starts the queue, in the
        // order sent.
        outgoing_.push_back({std::move(text), std::move(handler)});
        writeNext();
    }

    void writeNext() {
        // Beast allows one write at a time, so the next message starts from the completion of the
        // last.
        if (writing_ || outgoing_.empty() || state_ != State::open) return;
        writing_ = true;
        // The buffer only points at the text. The entry stays at the front until the write
        // completes, and adding to or dropping from the back of a deque doesn't move it.
        stream_->async_write(asio::buffer(outgoing_.front().text),
                             [self = this->shared_from_this()](boost::system::error_code ec, std::size_t) {
                                 self->writing_ = false;
                                 Outgoing done = std::move(self->outgoing_.front());
                                 self->outgoing_.pop_front();
                                 self->deliverSend(std::move(done.handler), toStd(ec));
                                 // Checked before ec: once closing has begun, a failed write must
                                 // not call fail() and cut the closing handshake short.
                                 if (self->state_ != State::open) return;
                                 if (ec) return self->fail(toStd(ec));
                                 self->writeNext();
                             });
    }

    void close(std::uint16_t code) {
        switch (state_) {
            case State::idle:
            // No web-socket connection exists yet to carry a close frame, so the task ends at
            // once.
            case State::connecting: return fail(WebSocketError::cancelled);
            case State::closing:
            case State::closed: return;
            case State::open: break;
        }
        state_ = State::closing;
        // The message being written stays; everything behind it is dropped.
        while (outgoing_.size() > (writing_ ? 1u : 0u)) {
            deliverSend(std::move(outgoing_.back().handler), WebSocketError::cancelled);
            outgoing_.pop_back();
        }
        stream_->async_close(bws::close_reason(code), [self = this->shared_from_this()](boost::system::error_code) {
            // Runs whether or not the closing handshake succeeded, so the task always reaches
            // closed.
            self->finish(WebSocketError::cancelled);
        });
    }

    // Ends the connection now: everything outstanding fails with `error`.
    void fail(std::error_code error) {
        // The first error is kept; later ones, often just the result of closing the socket, don't
        // replace it.
        if (state_ == State::closed) return;
        finish(error);
    }

    // Aborts whatever is pending. The completions arrive later, find the state closed and don't
    // report their own abort as a new failure.
    void finish(std::error_code error) {
        state_ = State::closed;
        error_ = error;
        timer_.cancel();
        resolver_.cancel();
        beast::get_lowest_layer(*stream_).close();
        if (receiver_) deliver(std::exchange(receiver_, nullptr), error);
        // A message still being written keeps its handler, which gets the result of that write and
        // not this error.
        while (outgoing_.size() > (writing_ ? 1u : 0u)) {
            deliverSend(std::move(outgoing_.back().handler), error);
            outgoing_.pop_back();
        }
    }

    // Posted, so a handler never runs inside the call that caused it. The handler must not be
    // empty: startReceive() turns empty ones away and the other callers test receiver_ first.
    void deliver(WebSocketReceiveHandler handler, std::error_code error) {
        asio::post(strand_, [handler = std::move(handler), error] { handler(error, {}); });
    }

    void deliverSend(WebSocketSendHandler handler, std::error_code error) {
        if (!handler) return;
        asio::post(strand_, [handler = std::move(handler), error] { handler(error); });
    }

    // Declared before the resolver, timer and stream because they are constructed from it, and
    // members are initialised in declaration order.
    asio::strand<asio::io_context::executor_type> strand_;
    tcp::resolver resolver_;
    asio::steady_timer timer_;
    std::shared_ptr<asio::ssl::context> ssl_;
    Target target_;
    WebSocketConfiguration configuration_;
    std::optional<Stream> stream_;
    beast::flat_buffer buffer_;
    State state_ = State::idle;
    // Read only when state_ is closed, by which time finish() has set it.
    std::error_code error_ = WebSocketError::closed;
    WebSocketReceiveHandler receiver_;
    bool reading_ = false;
    std::deque<Outgoing> outgoing_;
    bool writing_ = false;
};

// May be used from several threads: mutex_ guards invalidated_ and tasks_, and the other members
// don't change after construction.
class BeastSession final : public WebSocketSession {
public:
    BeastSession(asio::io_context& io, WebSocketConfiguration configuration)
        : io_(io),
          configuration_(std::move(configuration)),
          ssl_(std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client)) {
        ssl_->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                          asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                          asio::ssl::context::no_tlsv1_1);
        ssl_->set_verify_mode(asio::ssl::verify_peer);
        boost::system::error_code ec;
        // A given CA file is used instead of the system's default trust paths, not in addition to
        // them.
        if (configuration_.caFile) {
            ssl_->load_verify_file(*configuration_.caFile, ec);
        } else {
            ssl_->set_default_verify_paths(ec);
        }
        // Covers both branches; the exception leaves through makeWebSocketSession().
        if (ec) throw std::system_error(toStd(ec), "web-socket trust store");
    }

    std::shared_ptr<WebSocketTask> webSocketTask(const std::string& url) override {
        std::lock_guard lock(mutex_);
        // Failure is reported through a task's handlers, not by a null return. Invalidation is
        // tested first, so a bad URL on an invalidated session reads as cancelled.
        if (invalidated_) return std::make_shared<FailedTask>(io_, WebSocketError::cancelled);
        auto target = parseTarget(url);
        if (!target) return std::make_shared<FailedTask>(io_, WebSocketError::badURL);
        std::shared_ptr<WebSocketTask> task;
        if (target->tls) {
            task = std::make_shared<BeastTask<true>>(io_, ssl_, std::move(*target), configuration_);
        } else {
            task = std::make_shared<BeastTask<false>>(io_, ssl_, std::move(*target), configuration_);
        }
        // Clears out released tasks at each new one, so the list doesn't grow with every task ever
        // made.
        std::erase_if(tasks_, [](const auto& weak) { return weak.expired(); });
        tasks_.push_back(task);
        return task;
    }

    void invalidateAndCancel() override {
        std::vector<std::weak_ptr<WebSocketTask>> tasks;
        {
            std::lock_guard lock(mutex_);
            invalidated_ = true;
            // The flag and the swap share one lock, so a task created concurrently is either in
            // this list or refused. Cancelling then happens without holding the mutex.
            tasks.swap(tasks_);
        }
        for (auto& weak : tasks) {
            // 1001 is the protocol's "going away" close code; it is sent only if the task is open.
            if (auto task = weak.lock()) task->cancel(1001);
        }
    }

private:
    // Held by reference: the io_context must outlive the session and its tasks.
    asio::io_context& io_;
    WebSocketConfiguration configuration_;
    std::shared_ptr<asio::ssl::context> ssl_;
    std::mutex mutex_;
    bool invalidated_ = false;
    std::vector<std::weak_ptr<WebSocketTask>> tasks_;
};

}  // namespace

const std::error_category& webSocketCategory() {
    // Categories are compared by address, so there has to be exactly one instance.
    static const WebSocketCategory category;
    return category;
}

// Found by argument-dependent lookup when a WebSocketError becomes a std::error_code, as in
// fail(WebSocketError::timedOut).
std::error_code make_error_code(WebSocketError error) {
    return {static_cast<int>(error), webSocketCategory()};
}

std::shared_ptr<WebSocketSession> makeWebSocketSession(boost::asio::io_context& io,
                                                       WebSocketConfiguration configuration) {
    return std::make_shared<BeastSession>(io, std::move(configuration));
}

}  // namespace horavo
