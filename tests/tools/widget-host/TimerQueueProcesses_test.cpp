// Several widget-host processes run timer intents at once over the same
// shared stores, against the development server slowed down so that sends
// overlap: each queued operation reaches the server once, the server's
// entries neither repeat nor overlap, and the server ends where the stored
// state says. Also with processes killed in the middle of a send, and with
// one process stuck on a server that does not answer while another taps,
// and with the group's suite unusable so that the hosts share the standard
// suite instead.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/types.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "kit/model/ISODate.h"
#include "kit/model/JSONValue.h"
#include "kit/sync/APIClient.h"
#include "kit/sync/DefaultsTimerStore.h"
#include "kit/widgetdata/AppGroup.h"
#include "kit/widgetdata/CredentialStore.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProcessFiles.h"
#include "tests/support/RunAwaitable.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TestKeyring.h"
#include "tests/support/TestServer.h"

namespace horavo {
namespace {

using test::ChildProcess;
using Clock = std::chrono::steady_clock;

int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const std::vector<std::string> TASKS = {"task-1", "task-2", "task-3"};

// One intent of the mix, as the host's arguments.
std::vector<std::string> intentArgs(std::mt19937& random) {
    const std::string task = TASKS[random() % TASKS.size()];
    switch (random() % 7) {
        case 0: return {"run", "StartTaskIntent", "task=" + task};
        case 1:
        case 2: return {"run", "WidgetStartIntent", "taskId=" + task};
        case 3: return {"run", "StopTimerIntent"};
        case 4: return {"run", "WidgetStopIntent"};
        case 5: return {"run", "ToggleTimerIntent", std::string("value=") + (random() % 2 ? "true" : "false")};
        default: return {"run", "CurrentTimerIntent"};
    }
}

// What a timer operation asks of the server, as the server's log and the
// stored queue both tell it.
struct Change {
    std::string kind;  // "switch" or "stop"
    std::string taskId;
    int64_t at = 0;
    std::optional<int64_t> startOverride;
    auto operator<=>(const Change&) const = default;
};

std::optional<int64_t> instant(const JSONValue& body, const char* key) {
    const JSONValue* value = body[key];
    if (!value || !value->stringValue()) return std::nullopt;
    const auto date = ISODate::parse(*value->stringValue());
    if (!date) return std::nullopt;
    return date->ms();
}

std::optional<Change> changeOfOp(const TimerOp& op) {
    if (const auto* s = op.asSwitchTo()) return Change{"switch", s->taskId, s->at, std::nullopt};
    if (const auto* s = op.asStop()) return Change{"stop", s->taskId, s->at, s->startOverride};
    return std::nullopt;
}

struct TimerRequest {
    int64_t id = 0;
    Change change;
};

// The development server's timer log: the switch and stop requests received,
// and the ids of those answered.
struct TimerLog {
    std::vector<TimerRequest> received;
    std::set<int64_t> answered;
};

TimerLog readTimerLog(const std::filesystem::path& file) {
    TimerLog log;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const auto value = JSONValue::parse(line);
        if (!value) continue;  // a line being written
        const auto* event = (*value)["event"];
        const auto* id = (*value)["id"];
        if (!event || !event->stringValue() || !id || !id->doubleValue()) continue;
        const auto number = static_cast<int64_t>(*id->doubleValue());
        if (*event->stringValue() == "answered") {
            log.answered.insert(number);
            continue;
        }
        const std::string path = *(*value)["path"]->stringValue();
        const auto body = JSONValue::parse(*(*value)["body"]->stringValue());
        if (!body) continue;
        const auto* task = (*body)["taskId"];
        const std::string taskId = task && task->stringValue() ? *task->stringValue() : "";
        if (path == "/api/timer/switch") {
            log.received.push_back(TimerRequest{number, Change{"switch", taskId, instant(*body, "at").value_or(0), std::nullopt}});
        } else if (path == "/api/timer/stop") {
            log.received.push_back(TimerRequest{
                number, Change{"stop", taskId, instant(*body, "endTime").value_or(0), instant(*body, "startTime")}});
        }
    }
    return log;
}

// Every value committed under the timer state's key while it lives, in the
// order of the commits. Triggers on the suite's table copy each value into a
// table of their own within the writer's transaction, so each host's commit
// records its value with it: none is missed however soon the next commit
// replaces it, and none is recorded that was not committed. They are made
// before the hosts start, on a connection of this process's own (the suite's
// connection here prepares its statements again at its next step, as SQLite
// does after any change of the schema; SQLite keeps this process's locks on
// the file for that connection when this one closes), and taken away at the
// end, so that later tests see a plain suite.
class CommittedTimerStates {
public:
    explicit CommittedTimerStates(const std::filesystem::path& suiteFile) {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW;
        if (sqlite3_open_v2(suiteFile.c_str(), &db_, flags, nullptr) != SQLITE_OK) return;
        // Nobody else writes now; the wait only covers a slow disk.
        sqlite3_busy_timeout(db_, 60'000);
        std::string sql = "BEGIN IMMEDIATE;"
                          " CREATE TABLE committed_timer_states (seq INTEGER PRIMARY KEY, kind, value);";
        for (const auto& [name, event] : {std::pair{"inserted", "INSERT"}, std::pair{"updated", "UPDATE"}}) {
            sql += std::string("CREATE TRIGGER committed_timer_state_") + name + " AFTER " + event +
                   " ON suite_values WHEN NEW.key = '" + TIMER_ENGINE_STATE_KEY +
                   "' BEGIN INSERT INTO committed_timer_states (kind, value) VALUES (NEW.kind, NEW.value); END;";
        }
        recording_ = exec(sql + "COMMIT;");
    }
    ~CommittedTimerStates() {
        exec("DROP TRIGGER IF EXISTS committed_timer_state_inserted; DROP TRIGGER IF EXISTS committed_timer_state_updated;"
             " DROP TABLE IF EXISTS committed_timer_states;");
        sqlite3_close_v2(db_);
    }
    CommittedTimerStates(const CommittedTimerStates&) = delete;
    CommittedTimerStates& operator=(const CommittedTimerStates&) = delete;

    bool recording() const { return recording_; }
    std::string problem() const { return db_ ? sqlite3_errmsg(db_) : "out of memory"; }

    struct Record {
        int values = 0;      // committed values
        int unreadable = 0;  // of them, those that are no state
        std::map<std::string, Change> queued;  // every operation any of them holds, by id
    };
    Record read() const {
        Record record;
        sqlite3_stmt* select = nullptr;
        if (sqlite3_prepare_v2(db_, "SELECT kind, value FROM committed_timer_states ORDER BY seq", -1, &select,
                               nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "the committed states cannot be read: " << problem();
            return record;
        }
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
            ++record.values;
            std::optional<TimerEngineState> state;
            if (sqlite3_column_int(select, 0) == static_cast<int>(DefaultsKind::data) &&
                sqlite3_column_type(select, 1) == SQLITE_BLOB) {
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(select, 1));
                const auto size = static_cast<std::size_t>(sqlite3_column_bytes(select, 1));
                state = decodeTimerEngineState(std::string_view(bytes ? bytes : "", size));
            }
            if (!state) {
                ++record.unreadable;
                continue;
            }
            for (const auto& op : state->queue) {
                if (auto change = changeOfOp(op)) record.queued.emplace(op.id(), *change);
            }
        }
        if (rc != SQLITE_DONE) ADD_FAILURE() << "the committed states were not read whole: " << problem();
        sqlite3_finalize(select);
        return record;
    }

private:
    bool exec(const std::string& sql) {
        return db_ && sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    sqlite3* db_ = nullptr;
    bool recording_ = false;
};

struct Launch {
    std::vector<std::string> args;
    int status = 0;
};

// The instant the server lays its sample data out at, whatever the hour of the run.
constexpr const char* SAMPLE_TIME = "2026-12-16T13:00:00Z";

// The development server, slowed down and logging, with the host signed in;
// its timer gate is a FIFO in its folder.
class DevServerRun {
public:
    explicit DevServerRun(int delayMs) {
        const std::string password = "pw-" + std::to_string(::getpid()) + "-soak";
        EXPECT_EQ(::mkfifo(gate().c_str(), 0600), 0);
        ::setenv("HORAVO_DEV_PASSWORD", password.c_str(), 1);
        server_.emplace(std::vector<std::string>{DEV_SERVER, "--email", "soak@example.com", "--port", "0",
                                                 "--sample-time", SAMPLE_TIME, "--timer-delay-ms",
                                                 std::to_string(delayMs), "--timer-log", log().string(),
                                                 "--timer-gate", gate().string()});
        ::unsetenv("HORAVO_DEV_PASSWORD");
        url_ = server_->readLine().value_or("");
        ChildProcess signIn({WIDGET_HOST, "sign-in", "--server", url_, "--email", "soak@example.com"},
                            ChildProcess::Options{password + "\n", true});
        signInOutput_ = signIn.readAll();
        signInStatus_ = signIn.wait();
    }
    ~DevServerRun() {
        if (server_) {
            ::kill(server_->pid(), SIGTERM);
            server_->wait();
        }
    }

    // From now on the server holds the timer changes it receives; true once it says so.
    bool closeGate() { return command("close") && note("gate closed"); }
    // It lets them go on; true once it says so.
    bool openGate() { return command("open") && note("gate open"); }
    // The log id of the next change it holds, once it says it holds one.
    std::optional<int64_t> held() {
        std::string line;
        if (!note("held ", &line)) return std::nullopt;
        return std::stoll(line.substr(5));
    }

    bool ready() const { return url_.rfind("http://127.0.0.1:", 0) == 0 && signInStatus_ == 0; }
    std::string problem() const { return "url " + url_ + ", sign-in: " + signInOutput_; }
    std::filesystem::path log() const { return dir_.path() / "timer.log"; }
    std::filesystem::path gate() const { return dir_.path() / "gate"; }

    // The entries of the sample tasks, and the server's timer, as a client sees them.
    std::vector<TimeEvent> entries() {
        std::vector<TimeEvent> all;
        for (const auto& task : test::runAwaitable(io_, client()->tasks(true))) {
            all.insert(all.end(), task.events.begin(), task.events.end());
        }
        return all;
    }
    ServerTimerState timer() { return test::runAwaitable(io_, client()->timer()); }

private:
    bool command(const char* line) {
        std::ofstream fifo(gate());
        fifo << line << std::endl;
        return fifo.good();
    }
    // Reads the server's lines until one starts with `prefix` (into `line`).
    bool note(const std::string& prefix, std::string* line = nullptr) {
        while (auto next = server_->readLineWithin(std::chrono::seconds(60))) {
            if (next->rfind(prefix, 0) != 0) continue;
            if (line) *line = *next;
            return true;
        }
        ADD_FAILURE() << "the server did not say \"" << prefix << "\"";
        return false;
    }

    std::shared_ptr<APIClient> client() {
        const auto session = CredentialStore::shared().load();
        return std::make_shared<APIClient>(*APIClient::normalizeServer(session->server), session->token);
    }

    test::ScratchDirectory dir_;
    std::optional<ChildProcess> server_;
    std::string url_;
    std::string signInOutput_;
    int signInStatus_ = -1;
    boost::asio::io_context io_;
};

// Lets the lanes launch their hosts, or holds new launches back and waits
// until none of theirs runs, so that a victim runs alone.
class Turns {
public:
    void enter() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !holding_; });
        ++running_;
    }
    void leave() {
        {
            std::lock_guard lock(mutex_);
            --running_;
            ++ended_;
        }
        changed_.notify_all();
    }
    // Once `launches` have ended, holds the next ones back; returns when none runs.
    void holdAfter(int launches) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ended_ >= launches; });
        holding_ = true;
        changed_.wait(lock, [&] { return running_ == 0; });
    }
    void resume() {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    int running_ = 0;
    int ended_ = 0;
};

// Runs `processes` lanes of `intents` host launches each, all at once; each
// launch takes its turn when given `turns`.
std::vector<Launch> runLanes(int processes, int intents, unsigned seed, Turns* turns = nullptr) {
    std::vector<std::vector<Launch>> lanes(processes);
    std::vector<std::thread> threads;
    for (int lane = 0; lane < processes; ++lane) {
        threads.emplace_back([&, lane] {
            std::mt19937 random(seed + static_cast<unsigned>(lane));
            for (int i = 0; i < intents; ++i) {
                Launch launch{intentArgs(random)};
                std::vector<std::string> argv = launch.args;
                argv.insert(argv.begin(), WIDGET_HOST);
                if (turns) turns->enter();
                ChildProcess child(std::move(argv), ChildProcess::Options{std::nullopt, true});
                while (child.readLineWithin(std::chrono::minutes(2))) {
                }
                launch.status = child.wait();
                if (turns) turns->leave();
                lanes[lane].push_back(std::move(launch));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::vector<Launch> all;
    for (auto& lane : lanes) all.insert(all.end(), lane.begin(), lane.end());
    return all;
}

struct Findings {
    int duplicateRequests = 0;      // sends beyond the operations that ask for the same change
    int duplicateSpans = 0;         // new entries with the span of another one
    int overlaps = 0;               // new entries overlapping the one before
    int64_t trackedMs = 0;          // new entries and the running timer
    std::vector<std::string> lost;  // operations once queued that are neither sent nor queued
};

// Checks the server and the stored state after a run begun at `startedMs`,
// against every state the hosts committed.
Findings inspect(DevServerRun& server, const std::set<std::string>& before, int64_t startedMs,
                 const CommittedTimerStates& committed, int allowedDuplicates) {
    Findings found;
    const auto log = readTimerLog(server.log());
    const auto stored = DefaultsTimerStore(AppGroup::defaults(), TIMER_ENGINE_STATE_KEY).load();
    const auto record = committed.read();
    const auto& seen = record.queued;

    // Every committed state is a whole one, some held operations, and every
    // request the server received asks for the change of one of them.
    std::set<Change> seenChanges;
    for (const auto& [id, change] : seen) seenChanges.insert(change);
    const auto unseen = std::count_if(log.received.begin(), log.received.end(),
                                      [&](const TimerRequest& request) { return !seenChanges.count(request.change); });
    EXPECT_EQ(record.unreadable, 0) << "committed values that are no timer state";
    EXPECT_FALSE(seen.empty()) << "no committed state held an operation";
    EXPECT_EQ(unseen, 0) << "requests of operations never stored in the queue";

    // Each change sent at most as often as operations asked for it.
    std::map<Change, int> sends, asked;
    for (const auto& request : log.received) ++sends[request.change];
    for (const auto& [id, change] : seen) ++asked[change];
    for (const auto& [change, count] : sends) found.duplicateRequests += std::max(0, count - std::max(1, asked[change]));

    std::set<Change> queued;
    if (stored) {
        for (const auto& op : stored->queue) {
            if (auto change = changeOfOp(op)) queued.insert(*change);
        }
    }
    for (const auto& [id, change] : seen) {
        if (!sends.count(change) && !queued.count(change)) found.lost.push_back(id);
    }

    std::vector<TimeEvent> fresh;
    for (const auto& entry : server.entries()) {
        if (!before.count(entry.id)) fresh.push_back(entry);
    }
    std::sort(fresh.begin(), fresh.end(),
              [](const TimeEvent& a, const TimeEvent& b) { return std::pair(a.fromMs(), a.toMs()) < std::pair(b.fromMs(), b.toMs()); });
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        found.trackedMs += fresh[i].toMs() - fresh[i].fromMs();
        if (i == 0) continue;
        if (fresh[i].fromMs() == fresh[i - 1].fromMs() && fresh[i].toMs() == fresh[i - 1].toMs()) ++found.duplicateSpans;
        else if (fresh[i].fromMs() < fresh[i - 1].toMs()) ++found.overlaps;
    }
    const auto timer = server.timer();
    if (timer.running && timer.startTime) found.trackedMs += wallMs() - *timer.startTime;

    EXPECT_LE(found.duplicateRequests, allowedDuplicates);
    EXPECT_EQ(found.duplicateSpans, 0);
    EXPECT_EQ(found.overlaps, 0);
    EXPECT_LE(found.trackedMs, wallMs() - startedMs);
    EXPECT_TRUE(found.lost.empty()) << found.lost.size() << " operations neither sent nor queued";
    // No one was left sending: the queue is empty and the server runs what the state says.
    EXPECT_TRUE(stored && stored->queue.empty());
    if (stored && stored->queue.empty()) {
        EXPECT_EQ(timer.running, stored->running.has_value());
        if (stored->running) {
            EXPECT_EQ(timer.taskId, stored->running->taskId);
            EXPECT_EQ(timer.startTime, stored->running->startTime);
        }
    }
    std::cout << "timer requests " << log.received.size() << ", operations queued " << seen.size() << " (in "
              << record.values << " committed states), new entries "
              << fresh.size() << ", duplicate requests " << found.duplicateRequests << ", duplicate spans "
              << found.duplicateSpans << ", overlaps " << found.overlaps << ", tracked " << found.trackedMs
              << " ms of " << (wallMs() - startedMs) << " ms\n";
    return found;
}

// A folder where the app group's suite file belongs, made before anything
// opens the suites, when asked: the group's suite then cannot be opened and
// every process falls back to the standard suite.
struct GroupSuiteFolder {
    explicit GroupSuiteFolder(bool make) {
        if (!make) return;
        // The group's id is read from the standard suite, which this opens.
        const auto file = *defaultsDirectory() / "suites" / (AppGroup::id() + ".sqlite");
        std::filesystem::create_directories(file);
        // This process then opens the suites as each host does: its start-up
        // check opens the standard suite a second time beside the widgets'
        // own connection, and lets it go. Opened any other way, this
        // process's connection (open all run long) would be the one spared
        // whatever that second open does to a connection, and would shelter
        // the hosts from it.
        (void)AppGroup::defaultsChoice();
        EXPECT_TRUE(openStandardDefaults());
    }
};

// A run against the development server, slowed by 150 ms a timer request,
// with every committed state of the shared queue recorded from the start.
class SharedQueueRun : public ::testing::Test {
protected:
    SharedQueueRun() : SharedQueueRun(false) {}
    explicit SharedQueueRun(bool groupSuiteIsAFolder) : standardSuiteOnly_(groupSuiteIsAFolder), folder_(groupSuiteIsAFolder) {}

    void SetUp() override {
        ASSERT_TRUE(server.ready()) << server.problem();
        const std::filesystem::path file = AppGroup::defaultsChoice().file;
        ASSERT_EQ(file.filename() == "standard.sqlite", standardSuiteOnly_) << file;
        // A state left by an earlier run in this keyring session names another server's timer.
        AppGroup::defaults()->remove(TIMER_ENGINE_STATE_KEY);
        committed.emplace(file);
        ASSERT_TRUE(committed->recording()) << committed->problem();
        for (const auto& entry : server.entries()) before.insert(entry.id);
        started = wallMs();
    }

    // Eight lanes of fifty intents at once: nothing is sent twice.
    void eightHostsAtOnce() {
        const auto t0 = Clock::now();
        const auto launches = runLanes(8, 50, 37);
        const auto seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        for (const auto& launch : launches) EXPECT_EQ(launch.status, 0) << launch.args[1];
        const auto found = inspect(server, before, started, *committed, 0);
        std::cout << "8 processes x 50 intents in " << seconds << " s\n";
        RecordProperty("wallSeconds", std::to_string(seconds));
        RecordProperty("duplicateRequests", found.duplicateRequests);
    }

    const bool standardSuiteOnly_;
    GroupSuiteFolder folder_;
    DevServerRun server{150};
    std::optional<CommittedTimerStates> committed;
    std::set<std::string> before;  // the sample entries
    int64_t started = 0;
};

// The group's suite cannot be used (a folder stands where its file belongs):
// the widgets of every host keep the queue in the standard suite.
class SharedQueueRunOnTheStandardSuite : public SharedQueueRun {
protected:
    SharedQueueRunOnTheStandardSuite() : SharedQueueRun(true) {}
};

TEST_F(SharedQueueRun, EightHostsAtOnceSendEachOperationOnce) { eightHostsAtOnce(); }

TEST_F(SharedQueueRunOnTheStandardSuite, EightHostsAtOnceSendEachOperationOnce) { eightHostsAtOnce(); }

TEST_F(SharedQueueRun, HostsKilledInTheMiddleOfASendLoseNothingAndRepeatOnlyThatSend) {
    // Beside the app group's suite database.
    const std::filesystem::path lock = AppGroup::defaultsChoice().file.string() + "." + TIMER_ENGINE_STATE_KEY + ".lock";

    // Three lanes of intents; between their launches, three times, a host
    // that starts a task runs alone against the closed gate: it takes the
    // claim and sends, the server holds that send, and the host is killed
    // while it waits for the answer. Then the gate opens and the lanes go on.
    Turns turns;
    std::atomic<int> kills{0};
    std::atomic<int> midSend{0};  // kills in the victim's own send, as the claim and the gate tell
    constexpr int wantedKills = 3;
    std::thread victims([&] {
        for (int victim = 0; victim < wantedKills; ++victim) {
            turns.holdAfter(10 * (victim + 1));
            if (!server.closeGate()) break;
            ChildProcess child({WIDGET_HOST, "run", "WidgetStartIntent", "taskId=" + TASKS[victim % TASKS.size()]},
                               ChildProcess::Options{std::nullopt, true});
            const auto send = server.held();
            // Only a holder of the claim sends, and the victim runs alone.
            const bool holdsClaim = send && test::holdsExclusively(child.pid(), lock);
            if (send) ::kill(child.pid(), SIGKILL);
            while (child.readLineWithin(std::chrono::minutes(2))) {
            }
            const int status = child.wait();
            // The gate still holds the send: it was not answered before the kill.
            if (send && holdsClaim && !readTimerLog(server.log()).answered.count(*send)) ++midSend;
            if (send && status == -1) ++kills;
            if (!server.openGate()) break;
            turns.resume();
        }
        turns.resume();
    });
    const auto launches = runLanes(3, 15, 73, &turns);
    victims.join();
    for (const auto& launch : launches) EXPECT_EQ(launch.status, 0) << launch.args[1];
    EXPECT_EQ(kills, wantedKills);
    EXPECT_EQ(midSend, kills) << "kills that did not land in the victim's own send";
    // A last intent sends what a killed process left queued.
    ChildProcess last({WIDGET_HOST, "run", "StopTimerIntent"});
    while (last.readLine()) {
    }
    EXPECT_EQ(last.wait(), 0);
    const auto found = inspect(server, before, started, *committed, kills);
    RecordProperty("kills", kills.load());
    RecordProperty("duplicateRequests", found.duplicateRequests);
}

// Signed in to a scripted server that holds its first timer switch.
TEST(TimerQueueProcesses, ATapAnswersWhileAnotherProcessWaitsOnTheServerAndItsOperationIsSentNext) {
    AppGroup::defaults()->remove(TIMER_ENGINE_STATE_KEY);
    test::TestServer api;
    auto gate = test::Gate::make();
    api.on("GET", "/api/tasks", test::Reply::json("[]"));
    api.on("POST", "/api/timer/switch",
           std::vector<test::Reply>{test::Reply::json(R"({"running":true,"taskId":"task-1","startTime":1})").heldBy(gate),
                                    test::Reply::json(R"({"running":true,"taskId":"task-2","startTime":2})")});
    CredentialStore::shared().save(StoredSession{api.baseURL(), "tok-hang", "u-me", "hang@example.com"});

    // Its limit lies beyond the waits below added up (its request, the
    // second tap, its own end), so it is never stopped for them.
    ChildProcess first({WIDGET_HOST, "run", "WidgetStartIntent", "taskId=task-1"},
                       ChildProcess::Options{std::nullopt, true, std::chrono::minutes(6)});
    ASSERT_TRUE(api.waitForRequests(1, std::chrono::seconds(60)));
    ASSERT_EQ(api.requests().front().path(), "/api/timer/switch");

    const auto tapped = Clock::now();
    ChildProcess second({WIDGET_HOST, "run", "WidgetStartIntent", "taskId=task-2"},
                        ChildProcess::Options{std::nullopt, true});
    std::string answer;
    while (auto line = second.readLineWithin(std::chrono::seconds(30))) answer += *line;
    const int status = second.wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - tapped).count();
    EXPECT_EQ(status, 0) << answer;
    // It did not wait for the first one's send, which is still held.
    EXPECT_FALSE(first.exited());
    EXPECT_FALSE(gate->released());
    EXPECT_EQ(api.requestCount(), 1u);
    // The time of the whole launch, start-up included: shown, not judged.
    std::cout << "second tap answered in " << seconds << " s\n";
    RecordProperty("tapSeconds", std::to_string(seconds));
    const auto queued = DefaultsTimerStore(AppGroup::defaults(), TIMER_ENGINE_STATE_KEY).load();
    ASSERT_TRUE(queued);
    ASSERT_EQ(queued->queue.size(), 2u);

    // The holder, once answered, sends the operation the second one queued.
    gate->release();
    while (first.readLineWithin(std::chrono::minutes(2))) {
    }
    EXPECT_EQ(first.wait(), 0);
    const auto requests = api.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path(), "/api/timer/switch");
    EXPECT_NE(requests[1].body.find("\"taskId\":\"task-2\""), std::string::npos) << requests[1].body;
    const auto settled = DefaultsTimerStore(AppGroup::defaults(), TIMER_ENGINE_STATE_KEY).load();
    ASSERT_TRUE(settled);
    EXPECT_TRUE(settled->queue.empty());
    CredentialStore::shared().clear();
}

// Another process holds the suite's write transaction while a tap runs: the
// tap fails with one line once it has waited out one busy timeout (not one
// for each of its writes), and nothing reaches the server.
TEST(TimerQueueProcesses, ATapBesideAHeldSuiteFailsAfterOneBusyTimeoutWithOneLine) {
    AppGroup::defaults()->remove(TIMER_ENGINE_STATE_KEY);
    test::TestServer api;
    api.on("POST", "/api/timer/switch", test::Reply::json(R"({"running":true,"taskId":"task-1","startTime":1})"));
    CredentialStore::shared().save(StoredSession{api.baseURL(), "tok-busy", "u-me", "busy@example.com"});

    // The tap's first open of the suite file, awaited below: its start-up is
    // over then, and its wait can only come after it. Nothing else opens the
    // file meanwhile.
    const int opens = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    ASSERT_GE(::inotify_add_watch(opens, AppGroup::defaultsChoice().file.c_str(), IN_OPEN), 0);

    // This process stands for the other one: its own connection holds the
    // write transaction until the tap has ended.
    std::promise<void> holding, done;
    std::thread holder([&] {
        AppGroup::defaults()->update(TIMER_ENGINE_STATE_KEY, [&](std::optional<DefaultsValue>) {
            holding.set_value();
            done.get_future().wait();
            return std::optional<DefaultsValue>();
        });
    });
    holding.get_future().wait();
    const auto tapped = Clock::now();
    ChildProcess tap({WIDGET_HOST, "run", "WidgetStartIntent", "taskId=task-1"},
                     ChildProcess::Options{std::nullopt, true});
    pollfd opened{opens, POLLIN, 0};
    // The bound only keeps a broken host from hanging the test.
    const bool sawOpen = ::poll(&opened, 1, 120'000) == 1;
    const auto openedAt = Clock::now();
    ::close(opens);
    std::vector<std::string> lines;
    while (auto line = tap.readLineWithin(std::chrono::minutes(2))) lines.push_back(*line);
    const int status = tap.wait();
    const auto ended = Clock::now();
    done.set_value();
    holder.join();

    EXPECT_EQ(status, 1);
    EXPECT_EQ(lines, std::vector<std::string>{"horavo-widget-host: The change could not be saved (database is locked)."});
    ASSERT_TRUE(sawOpen) << "the tap never opened the suite";
    const double seconds = std::chrono::duration<double>(ended - tapped).count();
    const double afterOpen = std::chrono::duration<double>(ended - openedAt).count();
    const double busy = std::chrono::duration<double>(SUITE_BUSY_TIMEOUT).count();
    EXPECT_GE(seconds, busy * 0.9);
    // Two waits take two busy timeouts after the open on any machine; one leaves a whole one for the rest of the run.
    EXPECT_LT(afterOpen, 2 * busy) << "the tap waited out the busy timeout more than once";
    std::cout << "the tap failed after " << seconds << " s, " << afterOpen << " s after it opened the suite\n";
    EXPECT_EQ(api.requestCount(), 0u);
    EXPECT_FALSE(DefaultsTimerStore(AppGroup::defaults(), TIMER_ENGINE_STATE_KEY).load());
    CredentialStore::shared().clear();
}

}  // namespace
}  // namespace horavo

int main(int argc, char** argv) { return horavo::test::runTestsWithKeyring(argc, argv); }
