/*
 * Signs users in and out and manages their account. Values typed by the user become a JSON body
 * through BodyBuilder, and call sends it to the route; email addresses first pass through
 * normalizedEmail, so login, registration and reset agree on one spelling. The methods do not set
 * the client's token themselves.
 */
#include "kit/sync/APIClient.h"
#include "kit/sync/Routes.h"
#include "platform/text/Unicode.h"

namespace horavo {

using boost::asio::awaitable;

// Trims first, then lowercases: " Ada@Mail " becomes "ada@mail".
std::string APIClient::normalizedEmail(std::string_view email) {
    return text::lowercased(text::trimWhitespace(email));
}

// Passwords go into request bodies only: no error, log or text here names them.

awaitable<AuthTokenResponse> APIClient::login(std::string email, std::string password, std::string deviceName) {
    // Only the email is normalized; the password goes out as typed, since its case and blanks
    // count.
    EndpointCall args{.body = BodyBuilder()
                                  .always("email", normalizedEmail(email))
                                  .always("password", password)
                                  .always("deviceName", deviceName)
                                  .build()};
    co_return co_await call<AuthTokenResponse>(routes::login, std::move(args));
}

awaitable<void> APIClient::logout() {
    co_await call(routes::logout);
}

// The trailing underscore is needed because register is a reserved word in C++. The coroutine
// yields no value, so a caller gets no AuthTokenResponse from it as it does from login.
awaitable<void> APIClient::register_(std::string email, std::string password) {
    EndpointCall args{.body = BodyBuilder().always("email", normalizedEmail(email)).always("password", password).build()};
    co_await call(routes::register_, std::move(args));
}

awaitable<void> APIClient::forgotPassword(std::string email) {
    EndpointCall args{.body = BodyBuilder().always("email", normalizedEmail(email)).build()};
    co_await call(routes::forgotPassword, std::move(args));
}

awaitable<StatsResponse> APIClient::stats() {
    // The constructor takes timezone from TimeZone::current(), so a later change of the system's
    // zone does not reach this query by itself.
    EndpointCall args{.query = {{"timezone", timezone}}};
    co_return co_await call<StatsResponse>(routes::stats, std::move(args));
}

awaitable<Profile> APIClient::profile() {
    co_return co_await call<Profile>(routes::profile);
}

awaitable<Profile> APIClient::updateDisplayName(std::string displayName) {
    EndpointCall args{.body = BodyBuilder().always("displayName", displayName).build()};
    co_return co_await call<Profile>(routes::updateDisplayName, std::move(args));
}

// Both parameters are strings, so the compiler will not notice swapped arguments: the current
// password comes first.
awaitable<void> APIClient::changePassword(std::string current, std::string newPassword) {
    EndpointCall args{
        .body = BodyBuilder().always("currentPassword", current).always("newPassword", newPassword).build()};
    co_await call(routes::changePassword, std::move(args));
}

awaitable<void> APIClient::deleteAccount(std::string password) {
    EndpointCall args{.body = BodyBuilder().always("password", password).build()};
    co_await call(routes::deleteAccount, std::move(args));
}

}  // namespace horavo
