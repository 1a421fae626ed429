#include "tools/widget-host/WidgetHost.h"

#include <termios.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <future>
#include <iostream>
#include <optional>

#include "kit/model/APIError.h"
#include "kit/model/JSONValue.h"
#include "kit/sync/APIClient.h"
#include "kit/sync/DefaultsTimerStore.h"
#include "kit/sync/TimerEngine.h"
#include "kit/widgetdata/AppGroup.h"
#include "kit/widgetdata/WidgetSnapshot.h"
#include "platform/defaults/DefaultsSuite.h"
#include "platform/http/Session.h"
#include "platform/notify/Notification.h"
#include "platform/runtime/TimeBox.h"
#include "platform/widgetkit/TimelineScheduler.h"
#include "widgets/ServerURL.h"
#include "widgets/TimerEntry.h"

namespace horavo::host {

namespace {

using widgetkit::WidgetFamily;

const std::vector<std::string> entryCommands = {"placeholder", "snapshot", "timeline"};

// Waits on the host's one io_context until the work has ended.
template <class T>
T await(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
    std::future<T> result = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    io.restart();
    while (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io.run_one();
    return result.get();
}

// Runs the io_context until `done` holds or the time-out passes (none: no limit).
template <class Done>
bool runUntil(boost::asio::io_context& io, std::optional<double> timeoutSeconds, Done done) {
    bool expired = false;
    std::optional<boost::asio::steady_timer> limit;
    if (timeoutSeconds) {
        limit.emplace(io, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(*timeoutSeconds)));
        limit->async_wait([&](boost::system::error_code error) { expired = !error; });
    }
    io.restart();
    while (!done() && !expired) io.run_one();
    if (limit) limit->cancel();
    io.restart();
    io.poll();
    return done();
}

// One line of standard input, with echo off when it is a terminal.
std::optional<std::string> readSecretLine(std::istream& in, std::ostream& err) {
    const bool terminal = &in == &std::cin && ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        err << "Password: " << std::flush;
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(in, line));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        err << "\n";
    }
    if (!read) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::optional<std::int64_t> wholeNumber(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> seconds(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !(value >= 0) || value > 1e9) return std::nullopt;
    return value;
}

// "--count N" and "--timeout SECONDS" from args[from] on; the usage problem, if any.
std::optional<std::string> readWaitOptions(const std::vector<std::string>& args, std::size_t from,
                                           std::optional<std::int64_t>& count, std::optional<double>& timeout) {
    for (std::size_t i = from; i < args.size(); ++i) {
        if (args[i] == "--count" && i + 1 < args.size()) {
            count = wholeNumber(args[++i]);
            if (!count || *count < 1) return "--count takes a positive whole number";
        } else if (args[i] == "--timeout" && i + 1 < args.size()) {
            timeout = seconds(args[++i]);
            if (!timeout) return "--timeout takes a number of seconds";
        } else {
            return "unknown option " + args[i];
        }
    }
    return std::nullopt;
}

JSONValue entryValue(const widgetkit::AnyEntry& entry) {
    return JSONValue::parse(entry.json).value_or(JSONValue());
}

std::string resultKind(intents::ResultKind kind) {
    switch (kind) {
        case intents::ResultKind::empty: return "empty";
        case intents::ResultKind::dialog: return "dialog";
        case intents::ResultKind::valueAndDialog: return "valueAndDialog";
    }
    return "empty";
}

std::string parameterKind(intents::ParameterKind kind) {
    switch (kind) {
        case intents::ParameterKind::entity: return "entity";
        case intents::ParameterKind::text: return "text";
        case intents::ParameterKind::integer: return "integer";
        case intents::ParameterKind::boolean: return "boolean";
    }
    return "text";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A URL scheme's characters (ASCII, whatever the locale).
bool isSchemeText(std::string_view text) {
    if (text.empty() || !isLetter(text.front())) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return isLetter(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; });
}

bool allDigits(std::string_view text) { return std::all_of(text.begin(), text.end(), isDigit); }

// Plain http is for this machine only: anywhere else the password and the
// token would cross the network in the clear.
bool isLoopbackHost(const boost::urls::url& url) {
    switch (url.host_type()) {
        case boost::urls::host_type::ipv4: return url.host_ipv4_address().is_loopback();
        case boost::urls::host_type::ipv6: return url.host_ipv6_address().is_loopback();
        case boost::urls::host_type::name: return asciiLowercase(url.host_name()) == "localhost";
        default: return false;
    }
}

// The bounds of a sign-in's switch section, which timer intents of other
// processes wait for (ACCOUNT_SWITCH_WAIT at most):
// - the section itself is had within SWITCH_LOCK_WAIT, the time intents
//   under way take to make their change (it is taken before anything of the
//   switch is done, so a sign-in that cannot have it changes nothing);
// - what the previous account queued is sent to its own server for
//   PREVIOUS_DRAIN_NS at most, each request cut off after
//   PREVIOUS_REQUEST_LIMIT, so that a server that is down or hangs does not
//   hold the sign-in (another process's send under way is waited for within
//   the same box);
// - the claim to send is had within CLAIM_WAIT, longer than another
//   process's request may go without an answer (20 s);
// - the new server's running timer is asked for with a request cut off
//   after TRUTH_REQUEST_LIMIT, in a box of TRUTH_NS;
// - and the section writes the suite SECTION_WRITES times, each waiting for
//   another writer SUITE_WRITE_WAIT at most (the suite's busy timeout).
constexpr std::chrono::milliseconds SWITCH_LOCK_WAIT{20'000};
constexpr std::uint64_t PREVIOUS_DRAIN_NS = 3'000'000'000;
constexpr std::chrono::milliseconds PREVIOUS_REQUEST_LIMIT{3000};
constexpr int PREVIOUS_DRAIN_ATTEMPTS = 3;
constexpr std::chrono::milliseconds CLAIM_WAIT{25'000};
constexpr std::uint64_t TRUTH_NS = 4'000'000'000;
constexpr std::chrono::milliseconds TRUTH_REQUEST_LIMIT{3000};
constexpr std::chrono::milliseconds SUITE_WRITE_WAIT{5000};
// The drain's last removal, the reset, the fallback copy's removal, the
// adoption of the new timer, the widget snapshot, the team, the two page keys.
constexpr int SECTION_WRITES = 8;
constexpr std::chrono::milliseconds SECTION_BOUND =
    std::chrono::milliseconds(PREVIOUS_DRAIN_NS / 1'000'000) + PREVIOUS_REQUEST_LIMIT + CLAIM_WAIT +
    std::chrono::milliseconds(TRUTH_NS / 1'000'000) + SECTION_WRITES * SUITE_WRITE_WAIT;
// What is left over is the keychain's, whose calls only the session bus bounds.
static_assert(SECTION_BOUND + std::chrono::seconds(15) <= ACCOUNT_SWITCH_WAIT,
              "an intent gives up before a sign-in's switch can have ended");

std::shared_ptr<http::Session> limitedSession(std::chrono::milliseconds limit) {
    http::SessionSettings settings;
    settings.idleTimeout = limit;
    settings.totalTimeout = limit;
    return std::make_shared<http::Session>(settings);
}

boost::asio::awaitable<void> drainFor(std::shared_ptr<TimerEngine> engine, std::string userId, Sleeper sleeper) {
    co_await engine->setAutoSync(false);
    co_await engine->bind(std::move(userId));
    co_await raceTimeBox(engine->drain(PREVIOUS_DRAIN_ATTEMPTS, TimerEngine::WhenBusy::wait), std::move(sleeper),
                         PREVIOUS_DRAIN_NS);
}

// The server's timer as the engine asks for it, and whether it answered.
class WatchedTimerRead final : public ForwardingTimerTransport {
public:
    using ForwardingTimerTransport::ForwardingTimerTransport;

    bool asked = false;
    bool answered = false;
    std::optional<std::string> failure;

    boost::asio::awaitable<ServerTimerState> timer() override {
        asked = true;
        try {
            ServerTimerState reply = co_await inner().timer();
            answered = true;
            co_return reply;
        } catch (const APIError& error) {
            failure = error.message;
            throw;
        }
    }
};

boost::asio::awaitable<void> readTruth(std::shared_ptr<TimerEngine> engine, std::string userId, Sleeper sleeper) {
    co_await engine->setAutoSync(false);
    co_await engine->bind(std::move(userId));
    co_await raceTimeBox(engine->refreshTruth(), std::move(sleeper), TRUTH_NS);
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && asciiLowercase(text.substr(0, prefix.size())) == prefix;
}

// Whether the part of `text` that would be its authority (after "scheme://",
// or from the start without one) names a user: "user@" or "user:password@".
bool namesUser(std::string_view text) {
    const std::size_t slashes = text.find("//");
    const std::size_t colon = text.find(':');
    if (slashes != std::string_view::npos && colon != std::string_view::npos && colon < slashes &&
        isSchemeText(text.substr(0, colon)) && slashes == colon + 1) {
        text.remove_prefix(slashes + 2);
    }
    return text.substr(0, text.find_first_of("/?#\\")).find('@') != std::string_view::npos;
}

}  // namespace

std::optional<std::string> serverProblem(std::string_view typed) {
    const std::string accepted = "--server takes an http:// or https:// address";
    std::string_view text = typed;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // Said without any of the address: what stands before the "@" may be a password.
    if (namesUser(text)) {
        return "--server takes an address without a user name or password in it (nothing before an @); "
               "the password goes on standard input";
    }
    // "name:" starts a scheme unless what follows is a port ("localhost:8080").
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && isSchemeText(text.substr(0, colon))) {
        const std::string_view after = text.substr(colon + 1);
        const std::string_view port = after.substr(0, after.find_first_of("/?#"));
        const bool scheme = after.starts_with("//") || port.empty() || !allDigits(port);
        const std::string name = asciiLowercase(text.substr(0, colon));
        if (scheme && name != "http" && name != "https") return accepted + ", not " + name + ":";
    }
    const auto url = APIClient::normalizeServer(typed);
    if (!url) return accepted + "; " + std::string(typed) + " is not one";
    if (url->has_port() && !url->port().empty()) {
        const std::string_view port = url->port();
        int number = 0;
        if (port.size() <= 5 && allDigits(port)) {
            for (char c : port) number = number * 10 + (c - '0');
        }
        const bool inRange = number >= 1 && number <= 65535;
        if (!inRange) return "the port in --server is from 1 to 65535, not " + std::string(port);
    }
    if (!startsWithIgnoringCase(text, "http://") && !startsWithIgnoringCase(text, "https://")) {
        return "--server takes an address that starts with http:// or https://, not " + std::string(text);
    }
    if (url->scheme_id() == boost::urls::scheme::http && !isLoopbackHost(*url)) {
        return "--server takes https:// for " + std::string(url->encoded_host()) +
               ": plain http:// is only for this machine (127.0.0.1, ::1, localhost)";
    }
    return std::nullopt;
}

SharedStoreCheck checkSharedStore() {
    if (!AppGroup::isAvailable()) return {};
    // The same opening as the group's own, so its reason can be told.
    std::string groupProblem;
    if (openDefaultsSuite(AppGroup::id(), &groupProblem)) return {};
    std::string standardProblem;
    SharedStoreCheck check;
    std::string line = "horavo-widget-host: warning: the shared store cannot be used (" + groupProblem + "); ";
    if (openStandardDefaults(&standardProblem)) {
        line += "the widgets use the standard defaults in " + (*defaultsDirectory() / "standard.sqlite").string();
    } else {
        check.persistent = false;
        line += standardProblem == groupProblem ? std::string("nothing is kept after this run")
                                                : "nor the standard defaults (" + standardProblem +
                                                      "); nothing is kept after this run";
    }
    check.warning = line;
    return check;
}

WidgetHost::WidgetHost(boost::asio::io_context& io, WidgetEnvironment env, HostParts parts, std::istream& in,
                       std::ostream& out, std::ostream& err)
    : io_(io), env_(std::move(env)), parts_(std::move(parts)), in_(in), out_(out), err_(err) {}

int WidgetHost::usage(const std::string& message) {
    err_ << "horavo-widget-host: " << message << "\n"
         << "usage: horavo-widget-host sign-in --server URL --email ADDRESS   (password on standard input)\n"
         << "       horavo-widget-host widgets\n"
         << "       horavo-widget-host placeholder|snapshot|timeline [KIND [FAMILY]] [--preview]\n"
         << "       horavo-widget-host watch KIND FAMILY [--count N] [--timeout SECONDS]\n"
         << "       horavo-widget-host intents\n"
         << "       horavo-widget-host run INTENT [name=value ...]\n"
         << "       horavo-widget-host entities [--for ID ...] [--matching TEXT]\n"
         << "       horavo-widget-host notify post NAME | notify observe NAME [--count N] [--timeout SECONDS]\n";
    return 2;
}

// A value that cannot be used: its one line, without the whole usage.
int WidgetHost::badValue(const std::string& message) {
    fail(message);
    return 2;
}

int WidgetHost::fail(const std::string& message) {
    err_ << "horavo-widget-host: " << message << "\n";
    return 1;
}

void WidgetHost::print(const std::string& jsonLine) { out_ << jsonLine << "\n" << std::flush; }

int WidgetHost::run(const std::vector<std::string>& args) {
    if (args.empty()) return usage("no command");
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    try {
        if (command == "sign-in") return signIn(rest);
        if (command == "widgets") return rest.empty() ? widgets() : usage("widgets takes no arguments");
        if (std::find(entryCommands.begin(), entryCommands.end(), command) != entryCommands.end()) {
            return entries(command, rest);
        }
        if (command == "watch") return watch(rest);
        if (command == "intents") return rest.empty() ? listIntents() : usage("intents takes no arguments");
        if (command == "run") return runIntent(rest);
        if (command == "entities") return entities(rest);
        if (command == "notify") return notify(rest);
    } catch (const std::exception& failure) {
        return fail(failure.what());
    }
    return usage("unknown command " + command);
}

int WidgetHost::signIn(const std::vector<std::string>& args) {
    std::optional<std::string> server, email;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--server" && i + 1 < args.size()) {
            server = args[++i];
        } else if (args[i] == "--email" && i + 1 < args.size()) {
            email = args[++i];
        } else {
            return usage("sign-in takes --server URL and --email ADDRESS");
        }
    }
    if (!server || !email) return usage("sign-in takes --server URL and --email ADDRESS");
    if (auto problem = serverProblem(*server)) return badValue(*problem);
    // One server has one spelling: it is stored, shown and compared so.
    const auto typedURL = APIClient::normalizeServer(*server);
    const auto serverText = typedURL ? canonicalServer(typedURL->buffer()) : std::nullopt;
    auto url = serverText ? sessionServerURL(*serverText) : std::nullopt;
    if (!url) return fail("The server address is not a URL.");
    if (!env_.credentials) return fail("There is no keychain here to keep the session in.");
    const auto password = readSecretLine(in_, err_);
    if (!password) return fail("No password on standard input.");

    // Nothing is stored until the new session has worked and the keychain
    // keeps it; until then a failure leaves the previous account in place.
    const CredentialStore& credentials = *env_.credentials;
    const std::string unchanged = env_.session() ? "still signed in as before" : "nothing was changed";

    auto client = std::make_shared<APIClient>(*url);
    client->timezone = env_.calendar().calendar.timeZone().identifier();
    AuthTokenResponse reply;
    try {
        reply = await(io_, client->login(*email, *password, "Horavo widget host"));
    } catch (const APIError& error) {
        return fail(error.message);
    }
    const StoredSession session{*serverText, reply.token, reply.user.id, reply.user.email};
    client->setToken(reply.token);
    std::vector<HoravoTask> tasks;
    try {
        tasks = await(io_, client->tasks(false));
    } catch (const APIError& error) {
        return fail("The tasks could not be fetched (" + error.message + "); " + unchanged + ".");
    }

    // The switch is one section: timer intents of other processes wait for
    // it before they read the session, so each works wholly for the
    // previous account or wholly for the new one.
    std::string problem;
    const auto section = env_.defaults->waitLock(ACCOUNT_SWITCH_LOCK, LockMode::exclusive, SWITCH_LOCK_WAIT, &problem);
    if (!section) {
        if (!problem.empty()) {
            return fail("The switch of accounts cannot be guarded (" + problem + "); " + unchanged + ".");
        }
        return fail("Timer changes of other widget processes went on for " +
                    std::to_string(SWITCH_LOCK_WAIT.count() / 1000) + " s; " + unchanged + ". Sign in again.");
    }
    // Read again inside the section: another sign-in may have ended meanwhile.
    const std::optional<StoredSession> previous = env_.session();
    if (previous) drainPrevious(*previous);
    // Held from here to the end: no process sends, or adopts a reply,
    // while the session and the timer state change hands.
    std::string claimProblem;
    auto claim = env_.defaults->waitLock(TIMER_ENGINE_STATE_KEY, LockMode::exclusive, CLAIM_WAIT, &claimProblem);

    // save() never reports; what the keychain gives back says whether it kept it.
    const auto plainCopy = credentials.defaults ? credentials.defaults->data(credentials.fallbackKey) : std::nullopt;
    credentials.save(session);
    if (credentials.load() != session) {
        if (!restoreCredentials(previous, plainCopy)) {
            return fail("The keychain did not keep the session, nor the previous one: sign in again once it works.");
        }
        return fail("The keychain did not keep the session (locked or unreachable); " + unchanged + ".");
    }

    // Without the claim another process is still sending (or nobody can send).
    const Leftover leftover = !claim && claimProblem.empty() ? Leftover::maybeSent : Leftover::notSent;
    switchAccount(previous, session, tasks, leftover);
    claim.reset();
    JSONValue::Object line{{"signedIn", true}, {"server", session.server}, {"userId", session.userId},
                           {"email", session.email}, {"tasks", static_cast<double>(tasks.size())}};
    print(JSONValue(std::move(line)).encodedData());
    return 0;
}

// The keychain write of a new session failed, perhaps half-way (its item
// deleted, no new one added), and save() removed the plain copy: the copy
// goes back, and so does the previous session unless it still loads.
bool WidgetHost::restoreCredentials(const std::optional<StoredSession>& previous,
                                    const std::optional<DefaultsData>& plainCopy) {
    const CredentialStore& credentials = *env_.credentials;
    const auto putCopyBack = [&] {
        if (plainCopy && credentials.defaults) credentials.defaults->setData(credentials.fallbackKey, *plainCopy);
    };
    putCopyBack();
    if (credentials.load() == previous) return true;
    if (!previous) return false;
    credentials.save(*previous);
    putCopyBack();
    return credentials.load() == previous;
}

void WidgetHost::switchAccount(const std::optional<StoredSession>& previous, const StoredSession& session,
                               const std::vector<HoravoTask>& tasks, Leftover leftover) {
    const bool sameAccount =
        previous && sameServer(previous->server, session.server) && sameUser(previous->userId, session.userId);
    if (!sameAccount) {
        // Nothing of the previous account is shown, and none of its timer
        // work is ever sent with the new session. What is counted is what is
        // still queued now: what the drain or another process sent is gone.
        std::size_t dropped = 0;
        env_.timerStore().update([&](std::optional<TimerEngineState>& stored) {
            // A state another process has bound to the new user since is kept.
            const bool otherUser = !previous || !sameUser(previous->userId, session.userId);
            if (stored && otherUser && sameUser(stored->userId, session.userId)) return false;
            dropped = stored ? stored->queue.size() : 0;
            stored = TimerEngineState::empty(session.userId, env_.clock());
            return true;
        });
        if (dropped > 0) {
            const bool one = dropped == 1;
            err_ << "horavo-widget-host: warning: " << dropped << " timer change" << (one ? "" : "s")
                 << " of the previous account "
                 << (leftover == Leftover::maybeSent ? "may not have been sent to " : "could not be sent to ")
                 << (previous ? previous->server : std::string("its server"))
                 << (leftover == Leftover::maybeSent ? (one ? " (another process was still sending it)"
                                                            : " (another process was still sending them)")
                                                     : "")
                 << " and " << (one ? "was" : "were") << " dropped\n";
        }
        env_.teams().clear();
        env_.pages().clear();
    }
    const auto running = runningTimerOf(session);
    env_.snapshots().save(WidgetSnapshot::build(tasks, running, session, env_.now(), env_.calendar()));
}

// Sends what the previous session queued with that session, for a few
// seconds at most; what is left stays queued for switchAccount to settle.
void WidgetHost::drainPrevious(const StoredSession& previous) {
    const auto stored = env_.timerStore().load();
    if (!stored || stored->queue.empty() || !sameUser(stored->userId, previous.userId)) return;
    auto url = sessionServerURL(previous.server);
    if (!url) return;
    auto client = std::make_shared<APIClient>(std::move(*url), previous.token, limitedSession(PREVIOUS_REQUEST_LIMIT));
    // Gone, with any claim it held, before the sign-in waits for the claim itself.
    auto engine = TimerEngine::create(io_.get_executor(), std::move(client),
                                      std::make_shared<DefaultsTimerStore>(env_.defaults, TIMER_ENGINE_STATE_KEY),
                                      env_.clock, env_.sleeper);
    await(io_, drainFor(std::move(engine), previous.userId, env_.sleeper));
}

// The new account's running timer, as its server tells it, taken into the
// user's timer state (nothing is asked while work of the user is queued);
// the state's timer after that. A request that fails is said in one line.
std::optional<RunningTimer> WidgetHost::runningTimerOf(const StoredSession& session) {
    auto url = sessionServerURL(session.server);
    if (!url) return std::nullopt;
    auto watched = std::make_shared<WatchedTimerRead>(
        std::make_shared<APIClient>(std::move(*url), session.token, limitedSession(TRUTH_REQUEST_LIMIT)));
    auto engine = TimerEngine::create(io_.get_executor(), watched,
                                      std::make_shared<DefaultsTimerStore>(env_.defaults, TIMER_ENGINE_STATE_KEY),
                                      env_.clock, env_.sleeper);
    await(io_, readTruth(engine, session.userId, env_.sleeper));
    if (watched->asked && !watched->answered) {
        err_ << "horavo-widget-host: warning: signed in, but the running timer could not be read from "
             << session.server << " ("
             << watched->failure.value_or("no answer within " + std::to_string(TRUTH_NS / 1'000'000'000) + " s")
             << "); the widgets show none until it changes\n";
    }
    const TimerEngineState state = await(io_, engine->state());
    if (!sameUser(state.userId, session.userId)) return std::nullopt;
    return state.running;
}

int WidgetHost::widgets() {
    for (const auto& configuration : parts_.bundle) {
        JSONValue::Array families;
        for (const auto family : configuration.supportedFamilies) families.emplace_back(std::string(rawValue(family)));
        JSONValue::Object line{{"kind", configuration.kind},
                               {"displayName", configuration.displayName},
                               {"description", configuration.description},
                               {"families", JSONValue(std::move(families))}};
        print(JSONValue(std::move(line)).encodedData());
    }
    return 0;
}

int WidgetHost::entries(const std::string& command, const std::vector<std::string>& args) {
    bool preview = false;
    std::vector<std::string> positional;
    for (const auto& arg : args) {
        if (arg == "--preview") {
            preview = true;
        } else if (arg.rfind("--", 0) == 0) {
            return usage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() > 2) return usage(command + " takes at most a kind and a family");

    std::vector<std::pair<const widgetkit::WidgetConfiguration*, WidgetFamily>> targets;
    if (positional.empty()) {
        for (const auto& configuration : parts_.bundle) {
            for (const auto family : configuration.supportedFamilies) targets.emplace_back(&configuration, family);
        }
    } else {
        const auto* configuration = parts_.bundle.widget(positional[0]);
        if (!configuration) return usage("no widget of kind " + positional[0]);
        if (positional.size() == 1) {
            for (const auto family : configuration->supportedFamilies) targets.emplace_back(configuration, family);
        } else {
            const auto found = parts_.bundle.find(positional[0], positional[1]);
            if (!found.widget) return usage(found.error);
            targets.emplace_back(found.widget, found.family);
        }
    }

    for (const auto& [configuration, family] : targets) {
        const widgetkit::TimelineContext context{family, preview};
        JSONValue::Object line{{"kind", configuration->kind}, {"family", std::string(rawValue(family))}};
        if (command == "placeholder") {
            line.emplace("entry", entryValue(configuration->placeholder(context)));
        } else if (command == "snapshot") {
            configuration->getSnapshot(context, [&](widgetkit::AnyEntry entry) { line.emplace("entry", entryValue(entry)); });
        } else {
            std::optional<widgetkit::AnyTimeline> timeline;
            configuration->getTimeline(context, [&](widgetkit::AnyTimeline t) { timeline = std::move(t); });
            runUntil(io_, std::nullopt, [&] { return timeline.has_value(); });
            JSONValue::Array list;
            for (const auto& entry : timeline->entries) list.push_back(entryValue(entry));
            line.emplace("entries", JSONValue(std::move(list)));
            line.emplace("reloadAfter", static_cast<double>(timeline->policy.date.ms()));
            if (configuration->kind == "HoravoTimer" && !timeline->entries.empty()) {
                const auto entry = JSONDecoder{}.decode<TimerEntry>(timeline->entries.front().json);
                line.emplace("todayTotal", static_cast<double>(entry.data.snapshot.todayTotal(entry.date, env_.calendar())));
            }
        }
        print(JSONValue(std::move(line)).encodedData());
    }
    return 0;
}

int WidgetHost::watch(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage("watch takes a kind and a family");
    const auto found = parts_.bundle.find(args[0], args[1]);
    if (!found.widget) return usage(found.error);
    std::optional<std::int64_t> count;
    std::optional<double> timeout;
    if (auto problem = readWaitOptions(args, 2, count, timeout)) return badValue(*problem);

    std::int64_t seen = 0;
    auto scheduler = widgetkit::TimelineScheduler::make(
        io_.get_executor(), env_.clock, env_.sleeper,
        [&](const widgetkit::InstalledWidget& installed, const widgetkit::AnyTimeline& timeline) {
            ++seen;
            JSONValue::Array list;
            for (const auto& entry : timeline.entries) list.push_back(entryValue(entry));
            JSONValue::Object line{{"kind", installed.configuration->kind},
                                   {"family", std::string(rawValue(installed.family))},
                                   {"timeline", static_cast<double>(seen)},
                                   {"entries", JSONValue(std::move(list))},
                                   {"reloadAfter", static_cast<double>(timeline.policy.date.ms())}};
            print(JSONValue(std::move(line)).encodedData());
        });
    scheduler->install(*found.widget, found.family);
    const bool reached = runUntil(io_, timeout, [&] { return count && seen >= *count; });
    scheduler->stop();
    io_.restart();
    io_.poll();
    if (count && !reached) return fail("timed out after " + std::to_string(seen) + " timelines");
    return 0;
}

int WidgetHost::listIntents() {
    for (const auto& descriptor : parts_.registry.descriptors()) {
        JSONValue::Array parameters;
        for (const auto& parameter : descriptor.parameters) {
            JSONValue::Object p{{"name", parameter.name}, {"title", parameter.title}, {"kind", parameterKind(parameter.kind)}};
            if (parameter.kind == intents::ParameterKind::entity) p.emplace("entityType", parameter.entityType);
            parameters.emplace_back(std::move(p));
        }
        JSONValue::Object line{{"type", descriptor.typeName},
                               {"title", descriptor.title},
                               {"parameters", JSONValue(std::move(parameters))},
                               {"discoverable", descriptor.discoverable},
                               {"result", resultKind(descriptor.resultKind)},
                               {"setValue", descriptor.setValue}};
        if (descriptor.parameterSummary) line.emplace("parameterSummary", *descriptor.parameterSummary);
        print(JSONValue(std::move(line)).encodedData());
    }
    return 0;
}

int WidgetHost::runIntent(const std::vector<std::string>& args) {
    if (args.empty()) return usage("run takes an intent name");
    const std::vector<std::string> arguments(args.begin() + 1, args.end());
    const auto timerState = [&] { return env_.defaults->data(TIMER_ENGINE_STATE_KEY); };
    const auto stateBefore = persistent_ ? std::nullopt : timerState();
    intents::IntentResult result;
    try {
        result = await(io_, intents::runIntent(parts_.registry, args[0], arguments));
    } catch (const intents::IntentError& error) {
        return fail(error.localizedMessage());
    }
    if (!persistent_ && timerState() != stateBefore) {
        err_ << "horavo-widget-host: warning: " << args[0]
             << ": the timer's state cannot be kept after this run (no store could be opened)\n";
    }
    JSONValue::Object line{{"intent", args[0]}};
    if (result.value) line.emplace("value", *result.value);
    if (result.dialog) line.emplace("dialog", *result.dialog);
    print(JSONValue(std::move(line)).encodedData());
    return 0;
}

int WidgetHost::entities(const std::vector<std::string>& args) {
    std::vector<std::string> ids;
    std::optional<std::string> matching;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--for" && i + 1 < args.size()) {
            ids.push_back(args[++i]);
        } else if (args[i] == "--matching" && i + 1 < args.size()) {
            matching = args[++i];
        } else {
            return usage("entities takes --for ID ... or --matching TEXT");
        }
    }
    if (!ids.empty() && matching) return usage("entities takes --for or --matching, not both");
    const intents::EntityType* type = parts_.registry.entityType("TaskEntity");
    if (!type || !type->query) return fail("no task entities");
    std::vector<intents::EntityRef> found;
    if (!ids.empty()) {
        found = await(io_, type->query->entities(ids));
    } else if (matching) {
        found = await(io_, type->query->entitiesMatching(*matching));
    } else {
        found = await(io_, type->query->suggestedEntities());
    }
    for (const auto& entity : found) {
        print(JSONValue(JSONValue::Object{{"id", entity.id}, {"title", entity.title}}).encodedData());
    }
    return 0;
}

int WidgetHost::notify(const std::vector<std::string>& args) {
    if (args.size() < 2) return usage("notify takes post NAME or observe NAME");
    const std::string& name = args[1];
    if (!isValidNotificationName(name)) return fail("not a valid notification name: " + name);
    if (args[0] == "post") {
        if (args.size() != 2) return usage("notify post takes one name");
        if (!postNotification(name)) return fail("notifications are off (XDG_RUNTIME_DIR)");
        print(JSONValue(JSONValue::Object{{"posted", name}}).encodedData());
        return 0;
    }
    if (args[0] != "observe") return usage("notify takes post NAME or observe NAME");
    std::optional<std::int64_t> count;
    std::optional<double> timeout;
    if (auto problem = readWaitOptions(args, 2, count, timeout)) return badValue(*problem);
    std::int64_t seen = 0;
    auto observer = NotificationObserver::observe(io_.get_executor(), name, [&] {
        ++seen;
        print(JSONValue(JSONValue::Object{{"notification", name}, {"count", static_cast<double>(seen)}}).encodedData());
    });
    if (!observer) return fail("notifications are off (XDG_RUNTIME_DIR)");
    print(JSONValue(JSONValue::Object{{"observing", name}}).encodedData());
    const bool reached = runUntil(io_, timeout, [&] { return count && seen >= *count; });
    observer->cancel();
    if (count && !reached) return fail("timed out after " + std::to_string(seen) + " notifications");
    return 0;
}

}  // namespace horavo::host
