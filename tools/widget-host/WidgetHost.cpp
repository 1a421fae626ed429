/*
 * Turns one command line into calls on the widget bundle and the intent registry and prints what
 * comes back as JSON lines. run picks a handler by the first argument; the handler checks its
 * arguments, does the work and returns the exit status. Answers that arrive later need the
 * io_context to be driven, so the handlers that wait pass it to runUntil or await. Their callbacks
 * write to locals of the waiting method, which is why the long-lived ones are stopped and drained
 * before it returns. reportStore or setPersistent has to come before run, since runIntent reads
 * the flag they set.
 */
#include "tools/widget-host/WidgetHost.h"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <iostream>
#include <optional>
#include <utility>

#include "kit/model/JSONValue.h"
#include "kit/sync/DefaultsTimerStore.h"
#include "kit/widgetdata/AppGroup.h"
#include "platform/defaults/DefaultsSuite.h"
#include "platform/notify/Notification.h"
#include "platform/widgetkit/TimelineScheduler.h"
#include "tools/widget-host/Await.h"
#include "widgets/TimerEntry.h"

namespace horavo::host {

namespace {

using widgetkit::WidgetFamily;

// The commands run hands to entries under their own name. There, a name that is neither
// placeholder nor snapshot is handled as timeline, so a name added here needs a branch of its own.
const std::vector<std::string> entryCommands = {"placeholder", "snapshot", "timeline"};

// Runs the io_context until `done` holds or the time-out passes (none: no limit).
template <class Done>
bool runUntil(boost::asio::io_context& io, std::optional<double> timeoutSeconds, Done done) {
    // Set by the timer's handler through a reference, so that handler has to run before this frame
    // ends; the poll at the end sees to it.
    bool expired = false;
    std::optional<boost::asio::steady_timer> limit;
    if (timeoutSeconds) {
        // The cast goes from a double to the clock's whole ticks. The limit of 1e9 seconds set by
        // seconds() makes 1e18 nanoseconds, which fits a signed 64-bit count (about 9.2e18).
        limit.emplace(io, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(*timeoutSeconds)));
        // A cancelled wait also calls the handler, with an error; only a wait that ran its full
        // time counts as expired.
        limit->async_wait([&](boost::system::error_code error) { expired = !error; });
    }
    // An io_context that ran out of work in an earlier wait stays stopped, and run_one would then
    // return at once without running anything. In the loop, done is asked before each handler, so
    // no further one runs here once it holds.
    io.restart();
    while (!done() && !expired) io.run_one();
    // Cancelling only queues the timer's handler. The restart and the poll below run it while
    // `expired` still exists, along with whatever else is ready.
    if (limit) limit->cancel();
    io.restart();
    io.poll();
    // Asked afresh instead of going by `expired`: a condition met during the last poll still
    // counts as reached.
    return done();
}

// The whole text has to be the number: "12" gives 12, while "12x" stops at the x and gives none.
// An empty text, a leading space or "+" and a value beyond 64 bits give none too.
std::optional<std::int64_t> wholeNumber(const std::string& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Takes "1.5" but not "1.5s", where strtod stops at the s. The test is written !(value >= 0) so
// that NaN, which fails every comparison, is refused with the negative numbers; the upper bound
// also refuses infinity. Zero is allowed.
std::optional<double> seconds(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !(value >= 0) || value > 1e9) return std::nullopt;
    return value;
}

// "--count N" and "--timeout SECONDS" from args[from] on; the usage problem, if any.
std::optional<std::string> readWaitOptions(const std::vector<std::string>& args, std::size_t from,
                                           std::optional<std::int64_t>& count, std::optional<double>& timeout) {
    // An option given twice keeps its last value. One that stands last, without a value, fails the
    // i + 1 test and ends up as an unknown option.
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
    // Options that were not given leave count and timeout empty, which the callers take as no
    // limit.
    return std::nullopt;
}

// Entries carry their JSON as text. Parsing it nests the entry in the output line as a value, not
// as a quoted string; text that does not parse becomes a default JSONValue.
JSONValue entryValue(const widgetkit::AnyEntry& entry) {
    return JSONValue::parse(entry.json).value_or(JSONValue());
}

// There is no default label, so a compiler that warns about unhandled enumerators can point here
// when one is added. A value that matches no case reads as "empty".
std::string resultKind(intents::ResultKind kind) {
    switch (kind) {
        case intents::ResultKind::empty: return "empty";
        case intents::ResultKind::dialog: return "dialog";
        case intents::ResultKind::valueAndDialog: return "valueAndDialog";
    }
    return "empty";
}

// Built like resultKind, with "text" for a value that matches no case.
std::string parameterKind(intents::ParameterKind kind) {
    switch (kind) {
        case intents::ParameterKind::entity: return "entity";
        case intents::ParameterKind::text: return "text";
        case intents::ParameterKind::integer: return "integer";
        case intents::ParameterKind::boolean: return "boolean";
    }
    return "text";
}

}  // namespace

// The environment and the parts are moved in and owned; the io_context and the three streams are
// kept by reference and must outlive the host.
WidgetHost::WidgetHost(boost::asio::io_context& io, WidgetEnvironment env, HostParts parts, std::istream& in,
                       std::ostream& out, std::ostream& err)
    : io_(io), env_(std::move(env)), parts_(std::move(parts)), in_(in), out_(out), err_(err) {}

// Returns the status so that a handler can report and leave in one statement: return usage(...).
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
    // The status 1 of fail is dropped: a bad value counts as bad usage, hence 2.
    fail(message);
    return 2;
}

int WidgetHost::fail(const std::string& message) {
    err_ << "horavo-widget-host: " << message << "\n";
    return 1;
}

// Flushed line by line, so that a reader on a pipe gets each line of watch or notify observe when
// it happens, not when a buffer fills.
void WidgetHost::print(const std::string& jsonLine) { out_ << jsonLine << "\n" << std::flush; }

void WidgetHost::reportStore(const SharedStoreCheck& store) {
    if (store.warning) err_ << *store.warning << "\n" << std::flush;
    // Only ever clears the flag. A store that does persist does not undo an earlier
    // setPersistent(false).
    if (!store.persistent) persistent_ = false;
}

int WidgetHost::run(const std::vector<std::string>& args) {
    if (args.empty()) return usage("no command");
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    // What a handler throws as a std::exception ends here as one message and status 1, so handlers
    // need not catch for themselves unless they want another text.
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
    // Reached only when no name matched, as each branch above returns.
    return usage("unknown command " + command);
}

int WidgetHost::widgets() {
    for (const auto& configuration : parts_.bundle) {
        JSONValue::Array families;
        // The raw value is the same spelling that entries and watch print as "family".
        for (const auto family : configuration.supportedFamilies) families.emplace_back(std::string(rawValue(family)));
        JSONValue::Object line{{"kind", configuration.kind},
                               {"displayName", configuration.displayName},
                               {"description", configuration.description},
                               {"families", JSONValue(std::move(families))}};
        print(JSONValue(std::move(line)).encodedData());
    }
    return 0;
}

// Works in two steps: the arguments are turned into a list of widget and family pairs, then each
// pair is asked for its placeholder, snapshot or timeline and gives one line. All argument errors
// are thus reported before anything is printed.
int WidgetHost::entries(const std::string& command, const std::vector<std::string>& args) {
    bool preview = false;
    std::vector<std::string> positional;
    // --preview may stand anywhere among the positional arguments. rfind with position 0 only
    // looks at the start of the text, so it tests for a leading "--".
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

    // The pointers lead into parts_.bundle, which must not change while the list is in use.
    // Without a kind, each widget is paired with each of its families: two widgets with three and
    // two families give five lines. A kind alone gives that widget's families, a kind and a family
    // one pair.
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
            // find checks the kind and the family together and brings the text for the user when
            // they do not fit.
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
            // The io_context is not run here, so the callback has to come before getSnapshot
            // returns: it writes into `line`, which is printed and gone right after.
            configuration->getSnapshot(context, [&](widgetkit::AnyEntry entry) { line.emplace("entry", entryValue(entry)); });
        } else {
            std::optional<widgetkit::AnyTimeline> timeline;
            configuration->getTimeline(context, [&](widgetkit::AnyTimeline t) { timeline = std::move(t); });
            // A timeline may arrive later, through the io_context. Without a limit runUntil
            // returns only once the timeline is there, which is what makes the dereferences below
            // valid.
            runUntil(io_, std::nullopt, [&] { return timeline.has_value(); });
            JSONValue::Array list;
            for (const auto& entry : timeline->entries) list.push_back(entryValue(entry));
            line.emplace("entries", JSONValue(std::move(list)));
            line.emplace("reloadAfter", static_cast<double>(timeline->policy.date.ms()));
            // This kind gets one more field: its first entry is decoded back from JSON and the
            // day's total is computed as of that entry's own date, in the environment's calendar.
            // The test for an empty list guards front().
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
    // Starts at 2, behind the kind and the family.
    if (auto problem = readWaitOptions(args, 2, count, timeout)) return badValue(*problem);

    std::int64_t seen = 0;
    // The callback holds references to `count`, `seen` and this object, so the scheduler must be
    // stopped and its queued work run before this method returns.
    auto scheduler = widgetkit::TimelineScheduler::make(
        io_.get_executor(), env_.clock, env_.sleeper,
        [&](const widgetkit::InstalledWidget& installed, const widgetkit::AnyTimeline& timeline) {
            // What is still handed over once the count is reached (a reload
            // already under way when the loop ends) is not printed.
            if (count && seen >= *count) return;
            // Raised before printing, so the "timeline" numbers start at 1, and with --count 2 the
            // lines are numbered 1 and 2.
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
    // Without --count the condition never holds, and only the time-out ends the wait.
    const bool reached = runUntil(io_, timeout, [&] { return count && seen >= *count; });
    // The poll after stop runs handlers that are already queued while the locals they refer to
    // still exist; the restart is needed in case the context has stopped for lack of work.
    scheduler->stop();
    io_.restart();
    io_.poll();
    // A time-out is a failure only when a count was asked for. With --count 3 and two timelines
    // seen, the message says 2 and the status is 1; without a count the same time-out gives 0.
    if (count && !reached) return fail("timed out after " + std::to_string(seen) + " timelines");
    return 0;
}

int WidgetHost::listIntents() {
    for (const auto& descriptor : parts_.registry.descriptors()) {
        JSONValue::Array parameters;
        for (const auto& parameter : descriptor.parameters) {
            JSONValue::Object p{{"name", parameter.name}, {"title", parameter.title}, {"kind", parameterKind(parameter.kind)}};
            // Only entity parameters have this key; the others leave it out instead of showing an
            // empty one.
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

// The name=value arguments go to intents::runIntent as typed. The rest of the method is about
// telling the user when a change to the timer's state will be lost.
int WidgetHost::runIntent(const std::vector<std::string>& args) {
    if (args.empty()) return usage("run takes an intent name");
    const std::vector<std::string> arguments(args.begin() + 1, args.end());
    const auto timerState = [&] { return env_.defaults->data(TIMER_ENGINE_STATE_KEY); };
    // The state is read beforehand only when the store keeps nothing, as the comparison after the
    // run is skipped otherwise.
    const auto stateBefore = persistent_ ? std::nullopt : timerState();
    intents::IntentResult result;
    try {
        // Intent errors are caught here for their localized message; other exceptions go on to
        // run.
        result = await(io_, intents::runIntent(parts_.registry, args[0], arguments));
    } catch (const intents::IntentError& error) {
        return fail(error.localizedMessage());
    }
    // Comparing the stored data, not the intent's name, keeps intents that left the timer alone
    // free of the warning. The warning changes neither the output line nor the status.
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
    // Each --for takes one ID: "--for a --for b" asks for both, while in "--for a b" the b is
    // refused. A repeated --matching keeps the last text.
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
    // Status 1, not 2: what is missing is in the registry, not in what the user typed.
    if (!type || !type->query) return fail("no task entities");
    // IDs, a text or neither choose one of three queries. A query that finds nothing prints
    // nothing and still gives status 0.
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
    // Checked before the verb, so an invalid name is what gets reported even when the verb is
    // unknown too.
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
    // The callback counts in a local of this method, hence the cancel before returning.
    auto observer = NotificationObserver::observe(io_.get_executor(), name, [&] {
        ++seen;
        print(JSONValue(JSONValue::Object{{"notification", name}, {"count", static_cast<double>(seen)}}).encodedData());
    });
    if (!observer) return fail("notifications are off (XDG_RUNTIME_DIR)");
    // Printed once the observer has been made, so a script can wait for this line before it posts.
    print(JSONValue(JSONValue::Object{{"observing", name}}).encodedData());
    const bool reached = runUntil(io_, timeout, [&] { return count && seen >= *count; });
    observer->cancel();
    // The same rule as in watch: without --count, running into the time-out is a normal end.
    if (count && !reached) return fail("timed out after " + std::to_string(seen) + " notifications");
    return 0;
}

}  // namespace horavo::host
