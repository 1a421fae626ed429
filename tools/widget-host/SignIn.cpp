// `sign-in`: logs in, fetches the tasks, and switches the shared stores and
// the keychain to the new account in one section that timer intents of
// other processes wait for. Every request of the switch comes before its
// first write, so a termination signal either ends it with nothing written
// or waits until its writes are done or taken back. A sign-in that ends well
// has the new account in the keychain and in the suite and no plain copy of
// a session left; one that fails puts the previous session back and leaves
// the suite without anything of the new account.

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "kit/model/APIError.h"
#include "kit/model/JSONValue.h"
#include "kit/sync/APIClient.h"
#include "kit/sync/DefaultsTimerStore.h"
#include "kit/sync/TimerEngine.h"
#include "kit/widgetdata/WidgetSnapshot.h"
#include "platform/defaults/DefaultsSuite.h"
#include "platform/http/Session.h"
#include "platform/runtime/TimeBox.h"
#include "tools/widget-host/Await.h"
#include "tools/widget-host/WidgetHost.h"
#include "widgets/ServerURL.h"
#include "widgets/SharedStoreCheck.h"

namespace horavo::host {

namespace {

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

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && asciiLowercase(text.substr(0, prefix.size())) == prefix;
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
// - and the section writes the suite SECTION_WRITES times at most, each
//   waiting for another writer SUITE_WRITE_WAIT at most (the suite's busy
//   timeout). The first write that fails ends the switch, so a suite held
//   by another process costs one wait.
constexpr std::chrono::milliseconds SWITCH_LOCK_WAIT{20'000};
constexpr std::uint64_t PREVIOUS_DRAIN_NS = 3'000'000'000;
constexpr std::chrono::milliseconds PREVIOUS_REQUEST_LIMIT{3000};
constexpr int PREVIOUS_DRAIN_ATTEMPTS = 3;
constexpr std::chrono::milliseconds CLAIM_WAIT{25'000};
constexpr std::uint64_t TRUTH_NS = 4'000'000'000;
constexpr std::chrono::milliseconds TRUTH_REQUEST_LIMIT{3000};
constexpr std::chrono::milliseconds SUITE_WRITE_WAIT{5000};
// The first look that the suite can be written, the drain's last removal,
// the fallback copy's removal, the team, the two page keys, the timer state
// (reset with the new timer in it), the widget snapshot, the timer state
// taken back.
constexpr int SECTION_WRITES = 9;
constexpr std::chrono::milliseconds SECTION_BOUND =
    std::chrono::milliseconds(PREVIOUS_DRAIN_NS / 1'000'000) + PREVIOUS_REQUEST_LIMIT + CLAIM_WAIT +
    std::chrono::milliseconds(TRUTH_NS / 1'000'000) + SECTION_WRITES * SUITE_WRITE_WAIT;
// What is left over is the keychain's, whose calls only the session bus bounds.
static_assert(SECTION_BOUND + std::chrono::seconds(10) <= ACCOUNT_SWITCH_WAIT,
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

// SIGINT, SIGTERM and SIGHUP from the sign-in's start on, caught for the
// whole process and taken up on a thread of their own (whichever thread the
// kernel picks), so that one is heard at once during any wait: the look at
// the store, the password, a request, a lock, the keychain, the suite's busy
// timeout. Until the first write one ends the process there and then with
// one line on `err` (what `unchanged` says), the terminal's echo given back:
// nothing is changed yet, and what is under way (a request, a drain whose
// every write is whole) ends with the process as on the signal's own action.
// Once the writes have started one is only kept, to be the sign-in's exit
// once they are done or taken back.
class TerminationSignals {
public:
    TerminationSignals(std::ostream& out, std::ostream& err)
        : set_(io_, SIGINT, SIGTERM, SIGHUP), out_(out), err_(err) {
        set_.async_wait([this](const boost::system::error_code& error, int signo) {
            if (error) return;
            std::lock_guard guard(lock_);
            received_ = signo;
            if (writing_) return;
            if (terminal_) {
                ::tcsetattr(STDIN_FILENO, TCSANOW, &*terminal_);
                err_ << "\n";
            }
            err_ << "horavo-widget-host: " << signalName(signo) << " before the switch's first write; " << unchanged_
                 << ".\n";
            out_.flush();
            err_.flush();
            std::_Exit(128 + signo);
        });
        // Only the signals' own thread takes them: one delivered to the
        // thread that reads the password would cut its read short, and the
        // sign-in would say no password came while the signal's line is
        // said too. Threads made later inherit the block.
        thread_ = std::thread([this] {
            const sigset_t termination = terminationSignals();
            ::pthread_sigmask(SIG_UNBLOCK, &termination, nullptr);
            io_.run();
        });
    }
    ~TerminationSignals() {
        startWrites();
        boost::system::error_code ignored;
        set_.cancel(ignored);
        io_.stop();
        thread_.join();
    }
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // What the line of a signal before the writes says is left as it was.
    void unchanged(std::string text) {
        std::lock_guard guard(lock_);
        unchanged_ = std::move(text);
    }
    // Sets the terminal to `quiet`, and `saved` as what to put back when a
    // signal ends the process; both at once, as a signal sees them.
    void quieting(const termios& saved, const termios& quiet) {
        std::lock_guard guard(lock_);
        terminal_ = saved;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    // Puts the terminal back as it was.
    void restored() {
        std::lock_guard guard(lock_);
        if (!terminal_) return;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &*terminal_);
        terminal_.reset();
    }
    // A signal after this is one during the writes (one that came before
    // has ended the process: this does not return then).
    void startWrites() {
        std::lock_guard guard(lock_);
        writing_ = true;
    }
    // The signal that came during the writes, if any.
    std::optional<int> afterWrites() {
        std::lock_guard guard(lock_);
        return received_;
    }

private:
    static sigset_t terminationSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (const int signo : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signo);
        return set;
    }
    // Blocks the signals in the thread that makes the object (before the
    // signals' thread starts) and gives that thread its mask back last,
    // once the catching has ended: a signal then has its own action.
    struct BlockedHere {
        BlockedHere() {
            const sigset_t termination = terminationSignals();
            ::pthread_sigmask(SIG_BLOCK, &termination, &before);
        }
        ~BlockedHere() { ::pthread_sigmask(SIG_SETMASK, &before, nullptr); }
        BlockedHere(const BlockedHere&) = delete;
        BlockedHere& operator=(const BlockedHere&) = delete;
        sigset_t before;
    };

    static const char* signalName(int signo) {
        switch (signo) {
            case SIGINT: return "SIGINT";
            case SIGTERM: return "SIGTERM";
            case SIGHUP: return "SIGHUP";
            default: return "a signal";
        }
    }

    BlockedHere blocked_;
    boost::asio::io_context io_;
    boost::asio::signal_set set_;
    std::ostream& out_;
    std::ostream& err_;
    std::mutex lock_;
    bool writing_ = false;
    std::string unchanged_ = "nothing was changed";
    std::optional<termios> terminal_;
    std::optional<int> received_;
    std::thread thread_;
};

// One line of standard input, with echo off when it is a terminal (and put
// back by a signal that ends the sign-in meanwhile).
std::optional<std::string> readSecretLine(std::istream& in, std::ostream& err, TerminationSignals& signals) {
    const bool terminal = &in == &std::cin && ::isatty(STDIN_FILENO);
    termios saved{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        signals.quieting(saved, quiet);
        err << "Password: " << std::flush;
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(in, line));
    if (terminal) {
        signals.restored();
        err << "\n";
    }
    if (!read) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The server's timer taken into a state as an engine's refresh takes it:
// only with nothing queued, stamped above the state's last change.
bool adoptTimer(TimerEngineState& state, const ServerTimerState& server, int64_t now) {
    if (!state.queue.empty() || !state.adopt(server)) return false;
    state.stamp(now);
    return true;
}

std::string plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The warning for the previous account's changes the switch dropped. The
// queue is sent head first and an operation leaves it only once answered,
// so only its head can have had a request started for it, by this sign-in
// or by any process before: that one may have reached `server`, the others
// were never sent. It names the tasks whose timer may still run there: one
// the head started, and one a dropped stop was to end.
std::string droppedWarning(const std::vector<TimerOp>& dropped, const std::string& server,
                           const WidgetSnapshot& shown) {
    std::vector<std::string> running;
    for (std::size_t i = 0; i < dropped.size(); ++i) {
        const TimerOp& op = dropped[i];
        if (!op.asStop() && !(op.asSwitchTo() && i == 0)) continue;
        std::string name = op.taskId();
        for (const auto& task : shown.tasks) {
            if (sameId(task.id, op.taskId())) name = task.name;
        }
        name = "\"" + name + "\"";
        if (std::find(running.begin(), running.end(), name) == running.end()) running.push_back(name);
    }
    std::string line = "warning: " + plural(dropped.size(), "timer change", "timer changes") + " of the previous account ";
    if (dropped.size() == 1) {
        line += "may have reached " + server + " and was dropped";
    } else {
        line += "were dropped: 1 may have reached " + server + ", " + std::to_string(dropped.size() - 1) +
                " could not be sent";
    }
    if (!running.empty()) {
        std::string names;
        for (const auto& name : running) names += (names.empty() ? "" : ", ") + name;
        line += "; " + names + " may still be running there";
    }
    return line;
}

// Whether the stored timer state stays for the new session as it is: it is
// the new user's, and either the account stays or the previous one was
// another user's (another process has bound the state to the new user since).
bool keepsTimerState(const std::optional<TimerEngineState>& stored, const std::optional<StoredSession>& previous,
                     const StoredSession& session) {
    if (!stored || !sameUser(stored->userId, session.userId)) return false;
    return sameAccount(previous, session) || !previous || !sameUser(previous->userId, session.userId);
}

// What a save() that did not tell the plain copy gone left: the line that
// names what is there, or none when a read now finds no copy after all.
std::optional<std::string> copyLeft(const CredentialStore& credentials) {
    const DefaultsRead stored = credentials.defaults->lookup(credentials.fallbackKey);
    if (stored.failed()) return "The shared store cannot be read (" + stored.failure + ")";
    if (stored.value) return "The plain-text copy of the previous session could not be removed from the shared store";
    return std::nullopt;
}

}  // namespace

// The new server's running timer as read before the switch's writes: none
// asked while a state that stays has work queued; `failure` when the read failed.
struct WidgetHost::NewTimer {
    std::optional<ServerTimerState> timer;
    std::optional<std::string> failure;
};

std::optional<std::string> serverProblem(std::string_view typed) {
    // Said without any of the address: what stands before an "@" may be a
    // password, and a mistyped "://" must not decide where that is.
    if (typed.find('@') != std::string_view::npos) {
        return "--server takes an address without a user name or password in it (no @ anywhere); "
               "the password goes on standard input";
    }
    const std::string accepted = "--server takes an http:// or https:// address";
    std::string_view text = typed;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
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

int WidgetHost::signIn(const std::vector<std::string>& args) {
    // Until the first write, a termination signal ends the sign-in where it
    // is, whatever it waits for: nothing of the switch has been written.
    TerminationSignals signals(out_, err_);
    reportStore(checkSharedStore("horavo-widget-host"));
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
    const auto password = readSecretLine(in_, err_, signals);
    if (!password) return fail("No password on standard input.");

    // Nothing is stored until the new session has worked and the keychain
    // keeps it; until then a failure leaves the previous account in place.
    const std::string unchanged = env_.session() ? "still signed in as before" : "nothing was changed";
    signals.unchanged(unchanged);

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
    // A plain copy that cannot be read may hold the previous session, which
    // a switch taken back must put back: nothing is switched then.
    std::string unreadable;
    const std::optional<StoredSession> previous = env_.credentials->load(&unreadable);
    if (!previous && !unreadable.empty()) {
        return fail("The shared store cannot be read (" + unreadable + "); " + unchanged + ".");
    }
    // A suite another process holds ends the switch here, before anything changed.
    if (!env_.timerStore().update([](std::optional<TimerEngineState>&) { return false; }, &problem)) {
        return fail("The shared store cannot be written (" + problem + "); " + unchanged + ".");
    }
    // The same account signing in again sends its queue with the new
    // session: the previous token may be one its server refuses now.
    if (previous) drainPrevious(sameAccount(previous, session) ? session : *previous);
    // Held from here to the end: no process sends, or adopts a reply,
    // while the session and the timer state change hands.
    std::string claimProblem;
    auto claim = env_.defaults->tryLock(TIMER_ENGINE_STATE_KEY, &claimProblem);
    if (!claim && claimProblem.empty()) {
        claim = env_.defaults->waitLock(TIMER_ENGINE_STATE_KEY, LockMode::exclusive, CLAIM_WAIT, &claimProblem);
    }
    // The last network work: what follows are local writes only.
    const NewTimer timer = readNewTimer(previous, session);

    signals.startWrites();
    const int status = switchTo(previous, session, tasks, timer, unchanged);
    claim.reset();
    // Open widgets and watchers draw whatever the switch left, kept or taken
    // back, as after an intent.
    if (env_.widgetCenter) env_.widgetCenter->reloadAllTimelines();
    if (env_.post) env_.post(env_.timerChangedNotification);
    if (const auto signo = signals.afterWrites()) return 128 + *signo;
    return status;
}

// The switch's writes, each looked at: the keychain first, then the suite.
// A failure takes back what was written and is the answer's one line.
int WidgetHost::switchTo(const std::optional<StoredSession>& previous, const StoredSession& session,
                         const std::vector<HoravoTask>& tasks, const NewTimer& timer, const std::string& unchanged) {
    const CredentialStore& credentials = *env_.credentials;
    // The plain copy, which save() removes, is put back when the switch is
    // taken back: it may be where the previous session is (a locked
    // keychain). One that cannot be read could not be put back, so nothing
    // is switched.
    std::optional<DefaultsData> plainCopy;
    if (credentials.defaults) {
        DefaultsRead stored = credentials.defaults->lookup(credentials.fallbackKey);
        if (stored.failed()) {
            return fail("The shared store cannot be read (" + stored.failure + "); " + unchanged + ".");
        }
        if (auto* bytes = stored.value ? std::get_if<DefaultsData>(&*stored.value) : nullptr) {
            plainCopy = std::move(*bytes);
        }
    }
    // What the keychain gives back says whether it kept the session.
    const bool copyGone = credentials.save(session);
    std::optional<std::string> failed;
    if (credentials.load() != session) {
        if (!restoreCredentials(previous, plainCopy)) {
            return fail("The keychain did not keep the session, nor the previous one: sign in again once it works.");
        }
        return fail("The keychain did not keep the session (locked or unreachable); " + unchanged + ".");
    }
    if (!copyGone) failed = copyLeft(credentials);
    if (!failed) failed = switchAccount(previous, session, tasks, timer);
    if (failed) {
        if (!restoreCredentials(previous, plainCopy)) {
            return fail(*failed + "; the previous session could not be put back either: sign in again once it works.");
        }
        return fail(*failed + "; " + unchanged + ".");
    }
    JSONValue::Object line{{"signedIn", true}, {"server", session.server}, {"userId", session.userId},
                           {"email", session.email}, {"tasks", static_cast<double>(tasks.size())}};
    print(JSONValue(std::move(line)).encodedData());
    return 0;
}

// The keychain goes back to the previous session (none: no item). A plain
// copy an older version left, which save() removed, goes back only where
// the keychain cannot give that session (locked): that copy is then where
// the previous session is.
bool WidgetHost::restoreCredentials(const std::optional<StoredSession>& previous,
                                    const std::optional<DefaultsData>& plainCopy) {
    const CredentialStore& credentials = *env_.credentials;
    // Written again unless it reads back as it was.
    const auto putCopyBack = [&] {
        if (!plainCopy || !credentials.defaults) return;
        const DefaultsRead stored = credentials.defaults->lookup(credentials.fallbackKey);
        if (stored.failed() || stored.value != std::optional<DefaultsValue>(*plainCopy)) {
            credentials.defaults->setData(credentials.fallbackKey, *plainCopy);
        }
    };
    putCopyBack();
    if (credentials.load() == previous) return true;
    if (previous) {
        credentials.save(*previous);
    } else {
        credentials.clear();
    }
    if (credentials.load() == previous) return true;
    putCopyBack();
    return credentials.load() == previous;
}

// Every write is looked at, and the first that fails ends the switch: what
// was written of the new account is taken back, and the line of what failed
// is the answer. The previous account's data goes only when the new account
// is another one (another server or another user), or when the timer state
// is some other user's, which no engine of the new session would send.
std::optional<std::string> WidgetHost::switchAccount(const std::optional<StoredSession>& previous,
                                                     const StoredSession& session, const std::vector<HoravoTask>& tasks,
                                                     const NewTimer& timer) {
    const bool staying = sameAccount(previous, session);
    // The previous account's task names, for the warning.
    WidgetSnapshot shown = env_.snapshots().load();
    if (!previous || !sameUser(shown.userId, previous->userId)) shown.tasks.clear();
    if (!staying) {
        if (!env_.teams().clear()) return "The previous account's team could not be removed from the shared store";
        if (!env_.pages().clear()) return "The task list's page could not be reset in the shared store";
    }

    // Nothing of the previous account is shown, and none of its timer work
    // is ever sent with the new session. What is counted is what is still
    // queued now: what the drain or another process sent is gone. The new
    // server's timer goes into the same write.
    std::optional<TimerEngineState> before;
    std::optional<RunningTimer> running;
    bool reset = false;
    std::string problem;
    const bool written = env_.timerStore().update([&](std::optional<TimerEngineState>& stored) {
        before.reset();
        reset = false;
        bool changed = false;
        if (!keepsTimerState(stored, previous, session)) {
            before = stored;
            stored = TimerEngineState::empty(session.userId, env_.clock());
            reset = changed = true;
        }
        if (timer.timer && adoptTimer(*stored, *timer.timer, env_.clock())) changed = true;
        running = stored->running;
        return changed;
    }, &problem);
    if (!written) return "The timer state could not be stored for the new account (" + problem + ")";
    const std::vector<TimerOp> dropped = reset && before ? before->queue : std::vector<TimerOp>{};

    // Back to the state as it was before the reset; false when that cannot be written.
    const auto takeBack = [&]() -> bool {
        if (!reset) return true;
        if (!before) return env_.defaults->remove(TIMER_ENGINE_STATE_KEY);
        return env_.timerStore().update([&](std::optional<TimerEngineState>& stored) {
            stored = before;
            return true;
        });
    };
    const auto warnDropped = [&] {
        if (dropped.empty()) return;
        const bool ofPrevious = previous && sameUser(before->userId, previous->userId);
        err_ << "horavo-widget-host: "
             << droppedWarning(dropped, ofPrevious ? previous->server : std::string("its server"), shown) << "\n";
    };

    if (!env_.snapshots().save(WidgetSnapshot::build(tasks, running, session, env_.now(), env_.calendar()))) {
        // The previous account's queue is gone all the same: said before the failure.
        if (!takeBack()) warnDropped();
        return "The new account's widget snapshot could not be stored in the shared store";
    }
    if (timer.failure) {
        err_ << "horavo-widget-host: warning: signed in, but the running timer could not be read from "
             << session.server << " (" << *timer.failure << "); the widgets show none until it changes\n";
    }
    warnDropped();
    return std::nullopt;
}

// Sends what the previous session queued with `previous` (that session, or
// the new one of the same account), for a few seconds at most; what is left
// stays queued for switchAccount to settle.
void WidgetHost::drainPrevious(const StoredSession& previous) {
    const auto stored = env_.timerStore().load();
    if (!stored || stored->queue.empty() || !sameUser(stored->userId, previous.userId)) return;
    auto url = sessionServerURL(previous.server);
    if (!url) return;
    // Gone, with any claim it held, before the sign-in waits for the claim itself.
    auto engine = TimerEngine::create(
        io_.get_executor(),
        std::make_shared<APIClient>(std::move(*url), previous.token, limitedSession(PREVIOUS_REQUEST_LIMIT)),
        std::make_shared<DefaultsTimerStore>(env_.defaults, TIMER_ENGINE_STATE_KEY), env_.clock, env_.sleeper);
    try {
        await(io_, drainFor(std::move(engine), previous.userId, env_.sleeper));
    } catch (const std::exception&) {
        // What it could not send or remove is still queued, and counted by the switch.
    }
}

// The new account's running timer, asked of its server with the new
// session, unless the stored state stays for it with work queued (nothing
// is asked then: the queue decides the timer).
WidgetHost::NewTimer WidgetHost::readNewTimer(const std::optional<StoredSession>& previous,
                                              const StoredSession& session) {
    NewTimer read;
    const auto stored = env_.timerStore().load();
    if (keepsTimerState(stored, previous, session) && !stored->queue.empty()) return read;
    auto url = sessionServerURL(session.server);
    if (!url) return read;
    auto client = std::make_shared<APIClient>(std::move(*url), session.token, limitedSession(TRUTH_REQUEST_LIMIT));
    try {
        read.timer = await(io_, raceTimeBox(client->timer(), env_.sleeper, TRUTH_NS));
        if (!read.timer) read.failure = "no answer within " + std::to_string(TRUTH_NS / 1'000'000'000) + " s";
    } catch (const std::exception& error) {
        // An APIError's message, or what else ended the read.
        read.failure = error.what();
    }
    return read;
}

}  // namespace horavo::host
