#include "kit/chat/SSEStreamer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

#include "kit/chat/SSEParser.h"
#include "kit/model/APIError.h"

namespace horavo {

namespace asio = boost::asio;

namespace {

// A strand over an io_context's own executor fits in any_io_executor's small
// buffer, so its copies (the HTTP completions make and drop some) share
// only the strand's std::shared_ptr. Asio's heap wrapper for larger targets
// counts its copies with a fence that ThreadSanitizer does not follow.
asio::any_io_executor strandOf(const asio::any_io_executor& executor) {
    if (const auto* context = executor.target<asio::io_context::executor_type>()) return asio::make_strand(*context);
    return asio::make_strand(executor);
}

}  // namespace

SSEStreamer::SSEStreamer(asio::any_io_executor executor, http::SessionSettings base)
    : strand_(strandOf(executor)), base_(std::move(base)) {}

std::shared_ptr<SSEStreamer> SSEStreamer::make(asio::any_io_executor executor, http::SessionSettings base) {
    return std::shared_ptr<SSEStreamer>(new SSEStreamer(std::move(executor), std::move(base)));
}

http::SessionSettings SSEStreamer::sessionSettings(http::SessionSettings base) {
    base.idleTimeout = std::chrono::seconds(120);
    base.totalTimeout = std::chrono::seconds(600);
    return base;
}

SSEStreamer::Stream SSEStreamer::stream(http::Request request) {
    auto [out, continuation] = Stream::make();
    {
        std::lock_guard lock(mutex_);
        if (started_) {
            // A second answer would share the first one's parser and leave
            // its consumer unfinished.
            continuation->finish(std::make_exception_ptr(
                APIError(APIError::Kind::client, 0, "This chat stream has already been started")));
            return std::move(out);
        }
        started_ = true;
        if (cancelled_) {
            // Cancelled before it started: nothing is sent.
            continuation->finish();
            return std::move(out);
        }
        continuation_ = continuation;
    }
    continuation->onTermination([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->cancel();
    });

    auto session = std::make_shared<http::Session>(sessionSettings(base_));
    std::shared_ptr<http::BodyStream> body;
    try {
        body = session->stream(std::move(request));
    } catch (const http::InvalidRequest& e) {
        // Nothing was sent; the request's own values were refused.
        continuation->finish(std::make_exception_ptr(APIError::network(e.what())));
        ended();
        return std::move(out);
    }
    bool cancelled;
    {
        std::lock_guard lock(mutex_);
        body_ = body;
        cancelled = cancelled_;
    }
    if (cancelled) body->cancel();  // cancel() came before the body was there
    asio::co_spawn(strand_, readLoop(shared_from_this(), std::move(session), std::move(body), std::move(continuation)),
                   asio::detached);
    return std::move(out);
}

void SSEStreamer::cancel() {
    std::shared_ptr<Stream::Continuation> continuation;
    std::shared_ptr<http::BodyStream> body;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        continuation = continuation_;
        body = body_;
    }
    if (continuation) continuation->finish();
    if (body) body->cancel();
}

bool SSEStreamer::wasCancelled() {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void SSEStreamer::ended() {
    std::lock_guard lock(mutex_);
    continuation_.reset();
    body_.reset();
}

asio::awaitable<void> SSEStreamer::readLoop(std::shared_ptr<SSEStreamer> self, std::shared_ptr<http::Session> session,
                                            std::shared_ptr<http::BodyStream> body,
                                            std::shared_ptr<Stream::Continuation> continuation) {
    SSEParser parser;
    auto yield = [c = continuation.get()](std::string&& payload) { c->yield(std::move(payload)); };
    std::exception_ptr failure;
    try {
        const http::ResponseHead head = co_await body->head();
        const long status = head.status;
        const bool success = status >= 200 && status <= 299;
        std::string errorBody;
        for (;;) {
            std::optional<std::string> piece = co_await body->next();
            if (!piece) break;
            // A failed answer's body is the error's, whatever it holds.
            if (success) parser.feed(*piece, yield);
            else errorBody += *piece;
        }
        if (success) parser.finish(yield);
        else failure = std::make_exception_ptr(APIError::classify(static_cast<int>(status), errorBody));
    } catch (const http::TransportError& e) {
        // A cancelled transfer fails its reads; that end is a normal one.
        if (!self->wasCancelled()) failure = std::make_exception_ptr(APIError::network(e.what()));
    } catch (...) {
        failure = std::current_exception();
    }
    // Handed over whole: the consumer's thread holds the only share of it.
    continuation->finish(std::move(failure));
    self->ended();
    body.reset();
    session.reset();
}

}  // namespace horavo
