#pragma once
// The widget extension's process on Linux: it runs the widget bundle and the
// intent registry as the platform would, one command per run. Every command
// prints JSON lines on standard output; a failure prints its message on
// standard error and gives status 1, bad usage status 2.

#include <boost/asio/io_context.hpp>

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/model/HoravoTask.h"
#include "kit/sync/TimerState.h"
#include "kit/widgetdata/StoredSession.h"
#include "platform/defaults/DefaultsSuite.h"
#include "platform/intents/Intent.h"
#include "platform/widgetkit/WidgetBundle.h"
#include "widgets/SharedStoreCheck.h"
#include "widgets/WidgetEnvironment.h"

namespace horavo::host {

struct HostParts {
    widgetkit::WidgetBundle bundle;
    intents::IntentRegistry registry;
};

// What keeps `typed` from being a server address to sign in to: none for an
// https URL, or an http one of this machine (127.0.0.0/8, ::1, localhost),
// with its scheme written out, no "@" anywhere in it (the line that says so
// repeats none of the address, which may hold a password) and a port, when
// given, from 1 to 65535. Read before anything is looked up.
std::optional<std::string> serverProblem(std::string_view typed);

class WidgetHost {
public:
    WidgetHost(boost::asio::io_context& io, WidgetEnvironment env, HostParts parts, std::istream& in, std::ostream& out,
               std::ostream& err);

    // With false, intents that change the timer's state say on the error
    // stream that the change is not kept.
    void setPersistent(bool persistent) { persistent_ = persistent; }
    // What a look at the shared store found: its warning goes to the error
    // stream, and a store that keeps nothing sets the host not persistent.
    // The program looks before any command but a sign-in; a sign-in looks
    // itself once it catches the termination signals, so that one during the
    // look's wait (a file held busy) ends it as well.
    void reportStore(const SharedStoreCheck& store);

    // argv without the program name; the exit status.
    int run(const std::vector<std::string>& args);

private:
    // The sign-in and its switch of accounts (SignIn.cpp): its network work
    // (the previous account's queue, the new account's timer), then its
    // local writes.
    struct NewTimer;
    int signIn(const std::vector<std::string>& args);
    void drainPrevious(const StoredSession& previous);
    NewTimer readNewTimer(const std::optional<StoredSession>& previous, const StoredSession& session);
    int switchTo(const std::optional<StoredSession>& previous, const StoredSession& session,
                 const std::vector<HoravoTask>& tasks, const NewTimer& timer, const std::string& unchanged);
    bool restoreCredentials(const std::optional<StoredSession>& previous, const std::optional<DefaultsData>& plainCopy);
    std::optional<std::string> switchAccount(const std::optional<StoredSession>& previous, const StoredSession& session,
                                             const std::vector<HoravoTask>& tasks, const NewTimer& timer);
    int widgets();
    int entries(const std::string& command, const std::vector<std::string>& args);
    int watch(const std::vector<std::string>& args);
    int listIntents();
    int runIntent(const std::vector<std::string>& args);
    int entities(const std::vector<std::string>& args);
    int notify(const std::vector<std::string>& args);

    int usage(const std::string& message);
    int badValue(const std::string& message);
    int fail(const std::string& message);
    void print(const std::string& jsonLine);

    boost::asio::io_context& io_;
    WidgetEnvironment env_;
    HostParts parts_;
    std::istream& in_;
    std::ostream& out_;
    std::ostream& err_;
    bool persistent_ = true;
};

}  // namespace horavo::host
