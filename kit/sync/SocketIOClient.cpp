/*
 * Keeps one authenticated live connection up for as long as it is wanted. open() makes a session
 * and task, receive() fetches one message, and handle() acts on it before the next is fetched. The
 * handshake has a fixed order: the server's open frame is answered with a connect packet, the
 * server's connect with the token, and auth:success makes the status connected. Receive errors,
 * closing frames and missing pings end in scheduleReconnect, which retires the generation, tears
 * down and later calls open() again.
 */
#include "kit/sync/SocketIOClient.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include "kit/model/Saturating.h"
#include "kit/sync/SocketFrame.h"

namespace horavo {

namespace {

constexpr double OPEN_WATCHDOG_SECONDS = 20.0;
// Replaces the backoff after auth:error. The server's connect packet has already reset attempt_,
// so the backoff would retry a refused token after about 0.4 seconds each time.
constexpr double AUTH_ERROR_DELAY_SECONDS = 15.0;
constexpr std::uint16_t GOING_AWAY = 1001;

std::chrono::nanoseconds toDelay(double seconds) {
    if (!(seconds > 0)) return std::chrono::nanoseconds(0);  // NaN too
    // About 31 years: far enough to mean "never", near enough not to overflow.
    if (seconds > 1e9) seconds = 1e9;
    return std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

double randomJitter() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    // The closed interval [-1, 1].
    std::uniform_real_distribution<double> draw(-1.0, std::nextafter(1.0, 2.0));
    return draw(engine);
}

// The length test must come first, since std::equal reads as many characters of "http" as the
// scheme has. It also turns away https.
bool isHTTP(std::string_view scheme) {
    return scheme.size() == 4 && std::equal(scheme.begin(), scheme.end(), "http", [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

}  // namespace

std::shared_ptr<SocketIOClient> SocketIOClient::create(boost::asio::io_context& io) { return create({}, &io); }

std::shared_ptr<SocketIOClient> SocketIOClient::create(Environment environment, boost::asio::io_context* io) {
    if (!environment.queue && io) environment.queue = makeStrandQueue(*io, "horavo.socket");
    if (!environment.makeSession && io) {
        // The lambda keeps the bare io pointer and runs at each open(), so the io_context must
        // outlive the client's use of it.
        environment.makeSession = [io] {
            WebSocketConfiguration configuration;
            configuration.requestTimeout = std::chrono::seconds(20);
            return makeWebSocketSession(*io, configuration);
        };
    }
    if (!environment.jitter) environment.jitter = randomJitter;
    if (!environment.queue || !environment.makeSession) {
        throw std::invalid_argument("SocketIOClient needs a queue and a session maker, or an io_context");
    }
    // weak_from_this() works once a shared_ptr owns the client; without one, queued work would
    // find an empty pointer and do nothing.
    return std::shared_ptr<SocketIOClient>(new SocketIOClient(std::move(environment)));
}

SocketIOClient::SocketIOClient(Environment environment)
    : queue_(std::move(environment.queue)),
      makeSession_(std::move(environment.makeSession)),
      jitter_(std::move(environment.jitter)) {}

void SocketIOClient::setOnStatus(StatusCallback callback) {
    std::lock_guard lock(callbackMutex_);
    onStatus_ = std::move(callback);
}

void SocketIOClient::setOnEvent(EventCallback callback) {
    std::lock_guard lock(callbackMutex_);
    onEvent_ = std::move(callback);
}

// Returns a copy, so the callback runs outside the lock and may itself set a new callback without
// deadlock.
SocketIOClient::StatusCallback SocketIOClient::onStatus() const {
    std::lock_guard lock(callbackMutex_);
    return onStatus_;
}

SocketIOClient::EventCallback SocketIOClient::onEvent() const {
    std::lock_guard lock(callbackMutex_);
    return onEvent_;
}

std::optional<std::string> SocketIOClient::socketURL(std::string_view baseURL) {
    auto parsed = boost::urls::parse_uri_reference(baseURL);
    if (!parsed) return std::nullopt;
    try {
        boost::urls::url url(*parsed);
        const bool plain = url.has_scheme() && isHTTP(url.scheme());
        url.set_scheme(plain ? "ws" : "wss");
        url.set_encoded_path("/socket.io/");
        url.set_encoded_query("EIO=4&transport=websocket");
        return std::string(url.buffer());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void SocketIOClient::connect(std::string baseURL, std::string token) {
    queue_->async([weak = weak_from_this(), baseURL = std::move(baseURL), token = std::move(token)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->baseURL_ = std::move(baseURL);
        self->token_ = std::move(token);
        self->wanted_ = true;
        self->attempt_ = 0;
        self->open();
    });
}

void SocketIOClient::disconnect() {
    queue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->wanted_ = false;
        // Voids the pending retry and the completion of the receive cancelled below, which would
        // otherwise be taken for a lost connection.
        ++self->generation_;
        self->teardown();
        self->setStatus(SocketStatus::disconnected);
    });
}

void SocketIOClient::nudge() {
    queue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // Tested when the queued block runs. During a backoff wait, open() starts a new generation
        // and so voids the retry that is still pending.
        if (!self->wanted_ || self->status() == SocketStatus::connected) return;
        self->attempt_ = 0;
        self->open();
    });
}

void SocketIOClient::emit(std::string name, std::optional<JSONValue> data) {
    queue_->async([weak = weak_from_this(), name = std::move(name), data = std::move(data)] {
        auto self = weak.lock();
        if (!self) return;
        // The status is read on the queue, so an event emitted right after a first connect() is
        // dropped: the handshake isn't done yet.
        if (self->status() != SocketStatus::connected && name != "authenticate") return;
        self->sendEvent(SocketFrame::encodeEvent(name, data));
    });
}

void SocketIOClient::open() {
    teardown();
    if (!wanted_) return;
    const std::optional<std::string> url = baseURL_ ? socketURL(*baseURL_) : std::nullopt;
    if (!url) {
        // The old connection is gone: say so, and void its timers.
        ++generation_;
        setStatus(SocketStatus::disconnected);
        return;
    }
    const std::uint64_t g = ++generation_;
    setStatus(SocketStatus::connecting);
    session_ = makeSession_();
    task_ = session_->webSocketTask(*url);
    task_->resume();
    receive(g);
    armWatchdog(g, OPEN_WATCHDOG_SECONDS);
}

void SocketIOClient::teardown() {
    if (watchdog_) {
        watchdog_->cancel();
        watchdog_.reset();
    }
    if (task_) {
        task_->cancel(GOING_AWAY);
        task_.reset();
    }
    if (session_) {
        session_->invalidateAndCancel();
        session_.reset();
    }
}

// The generation is tested when the block runs, not when it is made. The test reads generation_
// without a lock, so the block must run on the queue. Body must be copyable because std::function
// requires it.
template <class Body>
std::function<void()> SocketIOClient::whileCurrent(std::uint64_t generation, Body body) {
    return [weak = weak_from_this(), generation, body = std::move(body)]() mutable {
        auto self = weak.lock();
        if (!self || !self->isCurrent(generation)) return;
        body(*self);
    };
}

void SocketIOClient::receive(std::uint64_t generation) {
    if (!task_) return;
    task_->receive([weak = weak_from_this(), generation](std::error_code error, WebSocketMessage message) {
        auto self = weak.lock();
        if (!self) return;
        self->queue_->async(self->whileCurrent(
            generation, [generation, error, message = std::move(message)](SocketIOClient& client) mutable {
                client.received(generation, error, std::move(message));
            }));
    });
}

void SocketIOClient::received(std::uint64_t generation, std::error_code error, WebSocketMessage message) {
    if (error) {
        scheduleReconnect(generation, std::nullopt);
        return;
    }
    // Every packet this client reads is text; binary messages (attachments) are skipped.
    if (message.kind == WebSocketMessageKind::text) handle(message.data, generation);
    // handle() may have scheduled a reconnect, which clears task_ and advances the generation.
    // This loop must then end; the next open() starts its own.
    if (task_ && isCurrent(generation)) receive(generation);
}

void SocketIOClient::handle(std::string_view text, std::uint64_t generation) {
    const SocketFrame frame = SocketFrame::parse(text);
    if (const auto* open = frame.as<SocketFrame::Open>()) {
        const int64_t interval = open->pingInterval.value_or(25000);
        const int64_t timeout = open->pingTimeout.value_or(20000);
        // With the defaults, 25000 + 20000 ms gives 45 seconds.
        watchdogDelay_ = static_cast<double>(saturatingAdd(interval, timeout)) / 1000.0;
        armWatchdog(generation, watchdogDelay_);
        send("40");
    } else if (frame.is<SocketFrame::Ping>()) {
        send("3");
        // A ping restarts the watchdog, but events don't: a server that sends events and no pings
        // still times out.
        armWatchdog(generation, watchdogDelay_);
    } else if (frame.is<SocketFrame::Connect>()) {
        // Reset here and not when the socket opens, so a server that accepts sockets but refuses
        // the connect packet still meets growing delays.
        attempt_ = 0;
        if (token_) {
            JSONValue::Object payload;
            payload.emplace("token", *token_);
            sendEvent(SocketFrame::encodeEvent("authenticate", JSONValue(std::move(payload))));
        }
    } else if (const auto* event = frame.as<SocketFrame::Event>()) {
        // Set before the callback, so status() already says connected when the callback sees
        // auth:success. The reconnect for auth:error comes after the callback, which thus hears
        // the reason first.
        if (event->name == "auth:success") setStatus(SocketStatus::connected);
        if (auto callback = onEvent()) callback(event->name, event->args);
        if (event->name == "auth:error") scheduleReconnect(generation, AUTH_ERROR_DELAY_SECONDS);
    } else if (frame.is<SocketFrame::Close>() || frame.is<SocketFrame::Disconnect>() ||
               frame.is<SocketFrame::ConnectError>()) {
        scheduleReconnect(generation, std::nullopt);
    }
}

void SocketIOClient::armWatchdog(std::uint64_t generation, double seconds) {
    // The old watchdog may belong to the same generation, and the guard would then let it fire; it
    // has to be cancelled by hand.
    if (watchdog_) watchdog_->cancel();
    watchdog_ = std::make_shared<WorkItem>(whileCurrent(
        generation, [generation](SocketIOClient& self) { self.scheduleReconnect(generation, std::nullopt); }));
    queue_->asyncAfter(toDelay(seconds), watchdog_);
}

void SocketIOClient::scheduleReconnect(std::uint64_t generation, std::optional<double> delay) {
    // A receive error, a closing frame and the watchdog can report the same loss. The first
    // advances the generation and later ones stop here, so one retry is scheduled.
    if (!isCurrent(generation)) return;
    const std::uint64_t next = ++generation_;
    teardown();
    if (!wanted_) {
        setStatus(SocketStatus::disconnected);
        return;
    }
    setStatus(SocketStatus::connecting);
    // Counts the retries before this one: without jitter, 0 to 4 give 0.4, 0.8, 1.6, 3.2 and 5
    // seconds. Capping it at 64 below also keeps the cast to int in range.
    const std::int64_t a = attempt_;
    attempt_ = saturatingAdd(a, 1);
    // 0.4 s doubled per attempt, at most 5 s; ldexp keeps large attempts exact and finite.
    const double base = std::min(std::ldexp(0.4, static_cast<int>(std::min<std::int64_t>(a, 64))), 5.0);
    double r = jitter_();
    r = std::isnan(r) ? 0.0 : std::clamp(r, -1.0, 1.0);
    // Jitter moves the delay by up to half: the first retry falls between 0.2 and 0.6 seconds,
    // those at the cap between 2.5 and 7.5. A given delay is used without jitter.
    const double seconds = delay ? *delay : std::max(base + base * 0.5 * r, 0.2);
    queue_->asyncAfter(toDelay(seconds), whileCurrent(next, [](SocketIOClient& self) {
                           if (self.wanted_) self.open();
                       }));
}

void SocketIOClient::send(std::string text) {
    if (task_) task_->send(std::move(text));
}

void SocketIOClient::sendEvent(std::string frame) {
    // The encoder's fallback carries no event; the server would read it as garbage.
    if (frame == "42[]") return;
    send(std::move(frame));
}

void SocketIOClient::setStatus(SocketStatus status) {
    // A relaxed load will do because the status is written on the queue alone. Repeats stop here,
    // so the callback hears changes only.
    if (status_.load(std::memory_order_relaxed) == status) return;
    status_.store(status, std::memory_order_release);
    if (auto callback = onStatus()) callback(status);
}

}  // namespace horavo
