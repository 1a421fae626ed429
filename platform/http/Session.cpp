// What callers use: the session, which checks a request and hands it to the
// multi handle of the awaiting coroutine's context, and the streams. The
// parts behind it: Transfer (one request's options and rules),
// MultiService (the context's multi handle: MultiService.cpp and
// MultiReadiness.cpp) and StreamState (what a stream shares with its
// transfer).

#include "platform/http/Session.h"

#include "platform/http/FieldText.h"
#include "platform/http/MultiService.h"
#include "platform/http/StreamState.h"
#include "platform/http/Transfer.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace horavo::http {

namespace asio = boost::asio;

namespace {

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isSafeHeaderValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void validate(const Request& request) {
    if (!isToken(request.method)) throw InvalidRequest("Invalid request method");
    if (request.url.find_first_of(std::string_view("\r\n\0 ", 4)) != std::string::npos)
        throw InvalidRequest("Invalid request URL");
    for (const auto& [name, value] : request.headers) {
        if (!isToken(name)) throw InvalidRequest("Invalid header name");
        if (!isSafeHeaderValue(value)) throw InvalidRequest("Invalid value for header " + name);
    }
}

}  // namespace

std::optional<std::string> Headers::get(std::string_view name) const {
    std::optional<std::string> out;
    for (const auto& [key, value] : entries_) {
        if (!equalsIgnoringCase(key, name)) continue;
        if (out) {
            *out += ", ";
            *out += value;
        } else {
            out = value;
        }
    }
    return out;
}

Session::Session(SessionSettings settings)
    : settings_(std::make_shared<const SessionSettings>(std::move(settings))) {
    initCurlOnce();
}

Session::~Session() = default;

// The initiation lambdas below capture only raw pointers into the calling
// frame: g++ 12 copies richer captures of a coroutine's arguments unsoundly.
boost::asio::awaitable<Response> Session::send(Request request) {
    validate(request);
    auto transfer = std::make_unique<Transfer>(settings_, std::move(request));
    MultiService& multi = MultiService::of(co_await asio::this_coro::executor);
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Response)>(
        [m = &multi, slot = &transfer](auto handler) {
            (*slot)->completion = makeCompletion<Response>(std::move(handler));
            m->submit(std::move(*slot));
        },
        asio::use_awaitable);
}

std::unique_ptr<BodyStream> Session::stream(Request request) {
    validate(request);
    auto state = std::make_shared<StreamState>();
    auto transfer = std::make_unique<Transfer>(settings_, std::move(request));
    transfer->stream = state;
    state->unstarted = std::move(transfer);
    return std::make_unique<BodyStream>(std::move(state));
}

BodyStream::~BodyStream() {
    // The transfer stops at once; a read still pending then fails.
    state_->leave();
}

void BodyStream::cancel() {
    // The reader's failure is set before the transfer may stop: the
    // transfer's own end ("aborted") must not reach a waiting read first.
    // A waiting read is handed its failure by the stop, on the transfer's
    // context: this thread may run while that context goes, so it posts
    // nothing there itself.
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled)
            state_->cancelled = std::make_exception_ptr(TransportError(TransportError::Reason::other, "Cancelled"));
    }
    state_->leave();
}

boost::asio::awaitable<ResponseHead> BodyStream::head() {
    std::shared_ptr<StreamState> keep = state_;
    keep->startOn(co_await asio::this_coro::executor);
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, ResponseHead)>(
        [state = keep.get()](auto handler) {
            auto waiter = makeCompletion<ResponseHead>(std::move(handler));
            Handoff out;
            state->update([&](StreamState& s) { s.headWaiter = std::move(waiter); }, out);
        },
        asio::use_awaitable);
}

boost::asio::awaitable<std::optional<std::string>> BodyStream::next() {
    std::shared_ptr<StreamState> keep = state_;
    keep->startOn(co_await asio::this_coro::executor);
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                            void(std::exception_ptr, std::optional<std::string>)>(
        [state = keep.get()](auto handler) {
            auto waiter = makeCompletion<std::optional<std::string>>(std::move(handler));
            Handoff out;
            state->update([&](StreamState& s) { s.pieceWaiter = std::move(waiter); }, out);
        },
        asio::use_awaitable);
}

}  // namespace horavo::http
