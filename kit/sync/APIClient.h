#pragma once
// The one client of the service's HTTP JSON API: its state (base URL, token,
// time zone) and the request core every endpoint stands on. Every request goes
// through one generic call, `call<Reply>(route, args)` (Endpoint.h): the URL
// on the base, the identifier as one path segment, the query, the JSON body,
// the token rule, the status rule (APIError::classify) and decoding. Routes
// are constants of a route table: kit/sync's own endpoints (defined in
// APIClient+<Area>.cpp, with the table in Routes.h), or a table that another
// library declares for itself and calls through the same `call`.
//
// Coroutine rules (platform/runtime/Coroutines.h): build a call's arguments as
// named locals before the co_await that uses them.
//
// Every operation that reaches the server throws APIError, except a body that
// cannot be serialised, which fails with EncodingError before anything is
// sent. Requests do not observe the caller's cancellation, and a client may
// be destroyed while its requests are in flight: they complete and deliver.

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kit/model/AISubscription.h"
#include "kit/model/APIError.h"
#include "kit/model/Auth.h"
#include "kit/model/Billing.h"
#include "kit/model/HoravoJSON.h"
#include "kit/model/HoravoTask.h"
#include "kit/model/JSONValue.h"
#include "kit/sync/TimerTransport.h"
#include "kit/model/Presence.h"
#include "kit/model/Profile.h"
#include "kit/model/Race.h"
#include "kit/model/Stats.h"
#include "kit/model/TaskGroup.h"
#include "kit/stats/BillingStatus.h"
#include "kit/sync/Endpoint.h"
#include "platform/http/Session.h"

namespace horavo {

// The default server, a setting; an absolute https URL.
#ifndef HORAVO_LIVE_SERVER
#define HORAVO_LIVE_SERVER "https://api.horavo.app"
#endif

class APIClient : public TimerTransport {
public:
    // Parameter name to value; a name whose value is absent is left out.
    using Query = std::map<std::string, std::optional<std::string>>;
    // A request body: text keys to untyped values; an absent value is sent as null.
    using Body = AnyValue::Map;

    // Without a session the client makes its own (20 s without data, 60 s in all).
    explicit APIClient(boost::urls::url baseURL, std::optional<std::string> token = std::nullopt,
                       std::shared_ptr<http::Session> session = nullptr);
    APIClient(const APIClient&) = delete;
    APIClient& operator=(const APIClient&) = delete;

    // Each read or replacement holds the lock for the copy only.
    boost::urls::url baseURL() const;
    void setBaseURL(boost::urls::url url);
    std::optional<std::string> token() const;
    void setToken(std::optional<std::string> token);

    // An IANA zone identifier, the current zone's when the client is made.
    // Unguarded: replace it only while setting the client up.
    std::string timezone;

    const std::shared_ptr<http::Session>& session() const { return session_; }

    // The default server base URL, parsed once per process.
    static const boost::urls::url& liveServer();

    // A base URL from what a user typed: trimmed, "https://" put in front
    // unless it names http or https, trailing "/" removed; none without a host.
    static std::optional<boost::urls::url> normalizeServer(std::string_view text);

    // An identifier as exactly one percent-encoded path segment. Throws
    // APIError (client, status 0) for "", "." and "..", before anything is sent.
    static std::string pathSegment(std::string_view identifier);

    // The base URL with `path` (encoded text beginning "/api/") appended to its
    // path and the present query pairs, sorted by name, as its query.
    // Throws APIError (network) when the base URL cannot carry a request.
    boost::urls::url url(std::string_view path, const Query& query = {}) const;

    // A record from a reply body; any failure is APIError (decoding, status 200,
    // "Unexpected response from server").
    template <class T>
    static T decode(std::string_view data) {
        try {
            return HoravoJSON::decoder().decode<T>(data);
        } catch (...) {
            throw APIError(APIError::Kind::decoding, 200, "Unexpected response from server");
        }
    }

    // A value the serialiser can write: dates become ISO text, a JSONValue
    // becomes plain lists, maps and scalars, lists and maps are converted
    // member by member. Throws EncodingError for a JSONValue that cannot be
    // encoded, so it never goes out as a silent null.
    static AnyValue jsonSafe(const AnyValue& value);

    // The compact JSON object of a body, each value written as jsonSafe would
    // convert it; none without a body. Throws EncodingError (a NaN or infinite
    // number, raw bytes, text that is not UTF-8, nesting beyond MAX_JSON_DEPTH).
    static std::optional<std::string> serializeBody(const std::optional<Body>& body);

    // The status rule of every call: 200 to 299 and 304 pass; no status is a
    // network error; any other status throws APIError::classify of the body.
    static void checkStatus(long status, std::string_view body);

    // The generic call: the route's request with the call's identifier
    // segment, query, body and headers, sent on the session and checked with
    // checkStatus. Reply void ignores the reply body; any other Reply is
    // decoded from it.
    template <class Reply = void>
    boost::asio::awaitable<Reply> call(Route route, EndpointCall args) {
        http::Response reply = co_await callWithResponse(route, std::move(args));
        if constexpr (!std::is_void_v<Reply>) co_return decode<Reply>(reply.body);
    }
    // A route called with nothing added (no default argument: a braced
    // temporary would be built inside the caller's co_await).
    template <class Reply = void>
    boost::asio::awaitable<Reply> call(Route route) {
        EndpointCall nothing;
        co_return co_await call<Reply>(route, std::move(nothing));
    }
    // The same, handing back the reply itself (status, headers, body).
    boost::asio::awaitable<http::Response> callWithResponse(Route route, EndpointCall args);
    // The request that call sends: "Accept: application/json"; with a body,
    // "Content-Type: application/json"; for a route that sends the token and a
    // client that holds one, "Authorization: Bearer <token>"; then the call's
    // headers. Time-outs are the session's. Throws APIError (client, status 0)
    // for a refused identifier or a token that cannot be a header value, and
    // EncodingError for a body that cannot be written.
    http::Request routeRequest(Route route, const EndpointCall& args) const;

    // Endpoints follow here, grouped by area; each area is defined in its own
    // APIClient+<Area>.cpp.

    // Tasks and time entries (APIClient+Tasks.cpp).
    struct ConditionalTasks {
        std::optional<std::vector<HoravoTask>> tasks;  // none: the server answered 304
        std::optional<std::string> etag;               // the tag to send next time
    };
    // hidden true asks for the hidden tasks ("hidden=true"); false sends no query.
    boost::asio::awaitable<std::vector<HoravoTask>> tasks(bool hidden);
    // "If-None-Match" with the tag unless it is absent or empty.
    boost::asio::awaitable<ConditionalTasks> tasksConditional(std::optional<std::string> etag);
    boost::asio::awaitable<HoravoTask> createTask(std::string name);
    boost::asio::awaitable<HoravoTask> updateTask(std::string id, std::optional<std::string> name,
                                                  std::optional<bool> hidden);
    boost::asio::awaitable<void> hideTask(std::string id);
    boost::asio::awaitable<void> updateEvent(std::string id, std::optional<Date> from, std::optional<Date> to,
                                             std::optional<std::string> name);
    boost::asio::awaitable<void> deleteEvent(std::string id);

    // Presence, race and groups (APIClient+Presence.cpp). The presence and
    // race reads send the client's timezone.
    boost::asio::awaitable<PresenceResponse> presence(std::string day, LeaderboardRange range);
    boost::asio::awaitable<RaceResponse> race(std::string from, std::string to);
    boost::asio::awaitable<std::vector<TaskGroup>> groups();
    // "color" is sent as null when absent.
    boost::asio::awaitable<TaskGroup> createGroup(std::string name, std::vector<std::string> taskIds,
                                                  std::optional<std::string> color);
    boost::asio::awaitable<TaskGroup> updateGroup(std::string id, std::string name, std::vector<std::string> taskIds,
                                                  std::optional<std::string> color);
    boost::asio::awaitable<void> deleteGroup(std::string id);

    // Account, sign-in and statistics (APIClient+Account.cpp). login,
    // register_ and forgotPassword never send the token and send the address
    // as normalizedEmail gives it; login leaves the client's token as it was.
    boost::asio::awaitable<AuthTokenResponse> login(std::string email, std::string password, std::string deviceName);
    boost::asio::awaitable<void> logout();
    // Signs up ("register" is a keyword).
    boost::asio::awaitable<void> register_(std::string email, std::string password);
    boost::asio::awaitable<void> forgotPassword(std::string email);
    boost::asio::awaitable<StatsResponse> stats();
    boost::asio::awaitable<Profile> profile();
    boost::asio::awaitable<Profile> updateDisplayName(std::string displayName);
    boost::asio::awaitable<void> changePassword(std::string current, std::string newPassword);
    boost::asio::awaitable<void> deleteAccount(std::string password);

    // Timer (APIClient+Timer.cpp): the timer engine's transport. Instants go
    // out as ISO text; an absent argument leaves its key or query pair out.
    // The server's timer after the switch.
    boost::asio::awaitable<ServerTimerState> timerSwitch(std::string taskId, int64_t at) override;
    // The reply body is ignored.
    boost::asio::awaitable<void> timerStop(std::optional<std::string> taskId, std::optional<int64_t> endTime,
                                           std::optional<int64_t> startTime) override;
    // The server's timer after the change.
    boost::asio::awaitable<ServerTimerState> timerAdjust(std::string taskId, int64_t newStart) override;
    boost::asio::awaitable<ServerTimerState> timer() override;
    // "source": "manual" only when manual. False only when the server reports
    // the entry as skipped (eventCreated).
    boost::asio::awaitable<bool> createEvent(std::string taskId, Date from, Date to, std::string name,
                                             bool manual) override;
    boost::asio::awaitable<std::vector<TimeEvent>> events(std::optional<std::string> taskId) override;
    // The timer routes of older servers; the delete's reply body is ignored.
    boost::asio::awaitable<ServerTimerState> legacyTimerStart(std::string taskId, int64_t startTime) override;
    boost::asio::awaitable<void> legacyTimerDelete(std::optional<std::string> taskId) override;

    // The createEvent result from an accepted reply body: false only for an
    // object whose "skipped" is the flag true; anything unreadable is true.
    static bool eventCreated(std::string_view body);

    // White_Space trimmed from both ends, then lower-cased in the root locale.
    static std::string normalizedEmail(std::string_view email);

    // Billing (APIClient+Billing.cpp). A rate or amount that is NaN or
    // infinite fails with EncodingError before anything is sent.
    boost::asio::awaitable<std::vector<BillingTaskRow>> billingTasks();
    // Sends "roundingMins" 0.
    boost::asio::awaitable<BillingTaskRow> enrollBilling(std::string taskId, double hourlyRate, std::string currency);
    // Each key only when given; with neither, the body is {}.
    boost::asio::awaitable<BillingTaskRow> updateBilling(std::string id, std::optional<double> hourlyRate,
                                                         std::optional<std::string> currency);
    boost::asio::awaitable<void> removeBilling(std::string id);
    // The dates go out as ISO text, the status as its raw value; absent ones are left out.
    boost::asio::awaitable<std::vector<BillingSessionRow>> billingSessions(std::optional<Date> from,
                                                                          std::optional<Date> to,
                                                                          BillingMath::Status status,
                                                                          std::optional<std::string> taskGroupId,
                                                                          std::optional<std::string> taskId);
    boost::asio::awaitable<BillingSummary> billingSummary();
    boost::asio::awaitable<std::vector<PaymentRecord>> payments();
    // "note" only when given and not empty; sent untrimmed.
    boost::asio::awaitable<void> markPaid(std::vector<std::string> eventIds, Date paidAt,
                                          std::optional<std::string> note,
                                          std::map<std::string, double> lineAmounts);
    boost::asio::awaitable<void> reopenPayment(std::string id);

    // AI subscriptions (APIClient+AI.cpp). The create and update bodies are
    // the caller's, key for key (absent values as null); one that JSON cannot
    // hold, a JSONValue with a NaN or infinite number included, fails with
    // EncodingError before anything is sent.
    boost::asio::awaitable<std::vector<AIPreset>> aiPresets();
    boost::asio::awaitable<std::vector<AIPeriod>> aiPeriods();
    // "viewCurrency" is always sent, an empty one included.
    boost::asio::awaitable<AIAnalytics> aiAnalytics(std::string viewCurrency);
    boost::asio::awaitable<AIPeriod> createAIPeriod(Body body);
    boost::asio::awaitable<AIPeriod> updateAIPeriod(std::string id, Body body);
    boost::asio::awaitable<void> deleteAIPeriod(std::string id);

private:
    http::Request makeRequest(std::string method, std::string_view path, const Query& query,
                              std::optional<std::string> body, bool auth) const;
    // One exchange on the session: a reply of any status, or APIError.
    boost::asio::awaitable<http::Response> exchange(http::Request request);

    mutable std::mutex lock_;
    boost::urls::url baseURL_;
    std::optional<std::string> token_;
    std::shared_ptr<http::Session> session_;
};

}  // namespace horavo
