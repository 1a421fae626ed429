#pragma once
// One request on its way through the multi handle: its options on an easy
// handle, the reply's head and body as libcurl hands them over (with their
// caps), the redirect and credential rule between hops, and the error it
// ends with. A transfer is touched only under its multi handle's mutex.

#include "platform/http/Completion.h"
#include "platform/http/Session.h"

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace horavo::http {

struct StreamState;

struct Transfer {
    using Clock = std::chrono::steady_clock;

    Transfer(std::shared_ptr<const SessionSettings> settings, Request request);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Sets this hop's options on `easy`, which holds the options every
    // transfer shares (setShared) and whatever the last plain GET on it set.
    // Starts the limits' clocks at the first hop.
    void prepare(CURL* easy);
    // What every transfer sets alike, once per handle.
    static void setShared(CURL* easy);
    // Whether the handle is left as a plain GET leaves it: the next transfer
    // may take it without a reset.
    bool leavesHandlePlain() const;

    // The limit this transfer has run past at `now`, if any.
    std::optional<TransportError> overLimit(Clock::time_point now) const;
    // The earliest time it can run past one.
    Clock::time_point nextLimit() const;

    // After a finished hop whose reply is a followed redirect: the request
    // for the next hop, or why there is none.
    std::optional<TransportError> redirect();
    // The error for libcurl's result (or our own reason to stop).
    TransportError errorFor(CURLcode code) const;
    // The final reply of a plain request.
    Response takeResponse();

    // Hands the stream its head once (a reply whose body it gives).
    void deliverHead(Handoff& out);

    std::shared_ptr<const SessionSettings> settings;
    Request request;
    CURL* easy = nullptr;  // while it runs: a handle of the multi handle's pool
    std::unique_ptr<ResultCompletion<Response>> completion;  // a plain request
    std::shared_ptr<StreamState> stream;                     // a streamed one
    Handoff* handoff = nullptr;  // the multi handle's, for the stream's pieces
    std::optional<TransportError> failure;  // our own reason to stop it
    bool following = false;  // this reply is a redirect the session follows: its body is dropped

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* user);
    static size_t onBody(char* data, size_t size, size_t count, void* user);
    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow);

    void touch() { lastActivity_ = Clock::now(); }
    curl_slist* fieldsFor();
    const std::optional<std::string>& firstOrigin();
    ResponseHead currentHead() const;

    Response response_;
    curl_slist* fields_ = nullptr;  // this hop's own, when it has fields beyond the defaults
    std::chrono::milliseconds idle_{};
    std::chrono::milliseconds total_{};
    Clock::time_point lastActivity_;
    std::optional<Clock::time_point> deadline_;  // of the whole exchange
    std::size_t maxBody_ = 0;
    std::size_t bodyBytes_ = 0;
    std::size_t headerBytes_ = 0;
    curl_off_t uploaded_ = 0;
    bool inHeaders_ = false;  // between a status line and its blank line
    bool sawLocation_ = false;
    bool headDelivered_ = false;
    bool plainHop_ = false;  // this hop set no option beyond a plain GET's
    long redirects_ = 0;
    std::optional<std::string> origin_;  // of the first URL: credentials go there only
    bool originKnown_ = false;           // worked out when first needed
    char errorBuffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace horavo::http
