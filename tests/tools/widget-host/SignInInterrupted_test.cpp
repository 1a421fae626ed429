// A sign-in to another account interrupted by SIGINT at each of its stages,
// each held by the test: the previous account's queue being sent (its
// server holds the answer), the new account's timer being read (the new
// server holds it), the local writes (another process holds the suite once
// the keychain has the new session). Either the sign-in finished and
// printed its lines, or the keychain and the suite are as before with the
// previous account's queue intact; it ends with status 130 either way.

#include <gtest/gtest.h>

#include "kit/model/Codec.h"
#include "tests/support/ProcessGate.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TestKeyring.h"
#include "tests/support/TestServer.h"
#include "tests/tools/widget-host/SignInSupport.h"
#include "widgets/WidgetEnvironment.h"

namespace horavo {
namespace {

using namespace test;

// A scripted account: sign-in, one task and a timer that is not running.
void scriptAccount(TestServer& server, const std::string& user) {
    server.on("POST", "/api/auth/token",
              Reply::json(R"({"token":"tok-)" + user + R"(","user":{"id":")" + user + R"(","email":")" + user +
                          R"(@example.com"}})"));
    server.on("GET", "/api/tasks", Reply::json(R"([{"id":"s-1","name":"Scripted task","hidden":false,"events":[]}])"));
    server.on("GET", "/api/timer", Reply::json(R"({"running":false})"));
}

// Two scripted accounts, "u-a" on `a` and "u-b" on `b`, with nothing stored.
struct TwoAccounts {
    TwoAccounts() {
        forgetEverything();
        scriptAccount(a, "u-a");
        scriptAccount(b, "u-b");
    }
    ScratchDirectory dir;
    TestServer a;
    TestServer b;
};

enum class Stage { previousQueue, newTimer, localWrites };

TEST(SignInInterrupted, BySigintAtEachStageEitherFinishesOrChangesNothing) {
    for (const Stage stage : {Stage::previousQueue, Stage::newTimer, Stage::localWrites}) {
        SCOPED_TRACE(static_cast<int>(stage));
        TwoAccounts accounts;
        auto& [dir, a, b] = accounts;
        // A's timer requests fail, so two changes stay queued.
        a.on("POST", "/api/timer/switch", Reply::empty(503));
        a.on("POST", "/api/timer/stop", Reply::empty(503));
        ASSERT_EQ(host({"sign-in", "--server", a.baseURL(), "--email", "u-a@example.com"}, std::string("pw\n")).status, 0);
        ASSERT_EQ(host({"run", "WidgetStartIntent", "taskId=s-1"}).status, 0);
        ASSERT_EQ(host({"run", "WidgetStopIntent"}).status, 0);
        const auto queued = storedTimerState();
        ASSERT_TRUE(queued);
        ASSERT_EQ(queued->queue.size(), 2u);
        const auto sessionA = CredentialStore::shared().load();
        ASSERT_TRUE(sessionA);
        const auto defaults = AppGroup::defaults();
        const auto before = switchedKeys();

        const auto held = Gate::make();
        if (stage == Stage::previousQueue) a.on("POST", "/api/timer/switch", Reply::empty(503).heldBy(held));
        if (stage != Stage::previousQueue) b.on("GET", "/api/timer", Reply::json(R"({"running":false})").heldBy(held));
        const std::size_t sentToA = a.requestCount();

        ChildProcess signIn({WIDGET_HOST, "sign-in", "--server", b.baseURL(), "--email", "u-b@example.com"},
                            ChildProcess::Options{std::string("pw\n"), true});
        ProcessGate release(dir.path() / "release");
        std::optional<ChildProcess> holder;
        if (stage == Stage::previousQueue) {
            ASSERT_TRUE(a.waitForRequests(sentToA + 1));  // the queue's head, held
        } else {
            ASSERT_TRUE(b.waitForRequests(3));  // the sign-in, the tasks, the timer, held
        }
        if (stage == Stage::localWrites) {
            // The suite held before the writes start; the keychain, written
            // first, tells when they have.
            const auto file = AppGroup::defaultsChoice().file;
            ASSERT_FALSE(file.empty());
            holder.emplace(std::vector<std::string>{DEFAULTS_WRITER_HELPER, "hold", file.string(),
                                                    "horavo.test.hold", release.path().string()});
            ASSERT_EQ(holder->readLine(), std::optional<std::string>("holding"));
            held->release();
            const bool writing = lookUntil(
                [&] {
                    const auto session = CredentialStore::shared().load();
                    return session && session->userId == "u-b";
                },
                [&] { return signIn.exited(); });
            ASSERT_TRUE(writing) << "the sign-in never wrote the keychain";
        }
        ASSERT_EQ(::kill(signIn.pid(), SIGINT), 0);
        if (holder) {
            release.open();
            EXPECT_EQ(holder->readLine(), std::optional<std::string>("released"));
            EXPECT_EQ(holder->wait(), 0);
        }
        const std::string output = signIn.readAll();
        EXPECT_EQ(signIn.wait(), 130) << output;
        held->release();

        const auto messages = messageLines(output);
        const bool finished = !jsonLines(output).empty();
        if (finished) {
            EXPECT_EQ(stage, Stage::localWrites) << output;
            EXPECT_EQ(signedInUser(HostRun{0, output}), "u-b");
            ASSERT_EQ(messages.size(), 1u) << output;
            EXPECT_NE(messages[0].find("warning: 2 timer changes of the previous account were dropped"),
                      std::string::npos)
                << messages[0];
            EXPECT_EQ(CredentialStore::shared().load()->userId, "u-b");
            const auto state = storedTimerState();
            ASSERT_TRUE(state);
            EXPECT_EQ(state->userId, std::optional<std::string>("u-b"));
            EXPECT_TRUE(state->queue.empty());
            const JSONValue snapshot = part(firstEntry(host({"snapshot", "HoravoTimer", "small"})), "snapshot");
            EXPECT_EQ(text(snapshot["userId"]), "u-b") << snapshot.encodedData();
        } else {
            ASSERT_EQ(messages.size(), 1u) << output;
            if (stage == Stage::localWrites) {
                // Its writes were cut off by the held suite and taken back.
                EXPECT_TRUE(messages[0].ends_with("still signed in as before.")) << messages[0];
            } else {
                EXPECT_EQ(messages[0],
                          "horavo-widget-host: SIGINT before the switch's first write; still signed in as before.");
            }
            EXPECT_EQ(switchedKeys(), before);
            EXPECT_EQ(CredentialStore::shared().load(), sessionA);
            const auto state = storedTimerState();
            ASSERT_TRUE(state);
            EXPECT_EQ(state->queue, queued->queue);
        }
    }
}

// The switch's section held elsewhere for the whole test: the sign-in waits
// for it (for up to 20 s), and a SIGINT during that wait ends it at once.
TEST(SignInInterrupted, BySigintWhileItWaitsForTheSectionEndsAtOnceAndChangesNothing) {
    using namespace std::chrono_literals;
    TwoAccounts accounts;
    auto& [dir, a, b] = accounts;
    ASSERT_EQ(host({"sign-in", "--server", a.baseURL(), "--email", "u-a@example.com"}, std::string("pw\n")).status, 0);
    const auto sessionA = CredentialStore::shared().load();
    ASSERT_TRUE(sessionA);
    const auto before = switchedKeys();
    const auto section = AppGroup::defaults()->waitLock(ACCOUNT_SWITCH_LOCK, LockMode::exclusive, 0ms);
    ASSERT_TRUE(section);

    ChildProcess signIn({WIDGET_HOST, "sign-in", "--server", b.baseURL(), "--email", "u-b@example.com"},
                        ChildProcess::Options{std::string("pw\n"), true});
    const bool waiting = lookUntil([&] { return hasOpen(signIn.pid(), lockFile(ACCOUNT_SWITCH_LOCK)); },
                                   [&] { return signIn.exited(); });
    ASSERT_TRUE(waiting) << "the sign-in never waited for the section";
    const auto interrupted = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(signIn.pid(), SIGINT), 0);
    const std::string output = signIn.readAll();
    EXPECT_EQ(signIn.wait(), 130) << output;
    // Not at the end of its 20 s wait: the bound only tells that apart from a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 10s);
    EXPECT_EQ(messageLines(output),
              std::vector<std::string>{
                  "horavo-widget-host: SIGINT before the switch's first write; still signed in as before."});
    EXPECT_EQ(switchedKeys(), before);
    EXPECT_EQ(CredentialStore::shared().load(), sessionA);
}

// The whole suite file held by another program: the sign-in's first use of
// it waits out the busy timeout. SIGINT, SIGTERM or SIGHUP during that wait
// ends it at once with 128 + the signal's number, and nothing is written.
TEST(SignInInterrupted, ByASignalWhileItWaitsForAHeldSuiteEndsAtOnceAndWritesNothing) {
    using Clock = std::chrono::steady_clock;
    TwoAccounts accounts;
    auto& [dir, a, b] = accounts;
    // A data folder of its own, which this process does not open while the
    // file is held: a connection open on it would keep the holder out.
    const ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").c_str());
    ASSERT_EQ(host({"sign-in", "--server", a.baseURL(), "--email", "u-a@example.com"}, std::string("pw\n")).status, 0);
    const auto sessionA = CredentialStore::shared().load();
    ASSERT_TRUE(sessionA);
    const std::filesystem::path file = groupSuiteFile();
    const auto stored = [&] {
        const auto suite = SQLiteDefaultsSuite::open(file);
        std::vector<std::optional<DefaultsValue>> values;
        for (const char* key : {WIDGET_SNAPSHOT_KEY, WIDGET_TEAM_KEY, WIDGET_PAGE_KEY, WIDGET_PAGE_DIR_KEY,
                                TIMER_ENGINE_STATE_KEY, "horavo.session.fallback"}) {
            values.push_back(suite ? suite->value(key) : std::nullopt);
        }
        return values;
    };
    const auto before = stored();
    ASSERT_TRUE(before.front()) << "no snapshot stored";

    for (const auto& [signo, name] : std::vector<std::pair<int, std::string>>{
             {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        ProcessGate release(dir.path() / ("release-" + name));
        ChildProcess holder({DEFAULTS_WRITER_HELPER, "hold-file", file.string(), release.path().string()});
        ASSERT_EQ(holder.readLine(), std::optional<std::string>("holding"));
        ChildProcess signIn({WIDGET_HOST, "sign-in", "--server", b.baseURL(), "--email", "u-b@example.com"},
                            ChildProcess::Options{std::string("pw\n"), true});
        // It opens the file and waits for it.
        const bool waiting = lookUntil([&] { return hasOpen(signIn.pid(), file); }, [&] { return signIn.exited(); });
        ASSERT_TRUE(waiting) << "the sign-in never opened the suite";
        const auto signalled = Clock::now();
        ASSERT_EQ(::kill(signIn.pid(), signo), 0);
        const std::string output = signIn.readAll();
        EXPECT_EQ(signIn.wait(), 128 + signo) << output;
        const auto ended = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
        RecordProperty("endedAfter" + name + "Ms", static_cast<int>(ended.count()));
        // Not at the end of the busy timeout (5 s): the bound only tells
        // that apart from a loaded machine.
        EXPECT_LT(ended, std::chrono::seconds(4)) << output;
        const auto messages = messageLines(output);
        ASSERT_EQ(messages.size(), 1u) << output;
        EXPECT_TRUE(messages[0].starts_with("horavo-widget-host: " + name + " before the switch's first write; "))
            << messages[0];
        release.open();
        EXPECT_EQ(holder.readLine(), std::optional<std::string>("released"));
        EXPECT_EQ(holder.wait(), 0);
        EXPECT_EQ(b.requestCount(), 0u);
        EXPECT_EQ(stored(), before);
        EXPECT_EQ(CredentialStore::shared().load(), sessionA);
    }
    forgetEverything();
}

}  // namespace
}  // namespace horavo

int main(int argc, char** argv) { return horavo::test::runTestsWithKeyring(argc, argv); }
