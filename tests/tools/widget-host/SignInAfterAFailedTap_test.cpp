// A tap whose change cannot be stored (another process holds the suite's
// write transaction) fails while it still holds the switch section, and
// nothing of it is kept for a later write: a sign-in after it, to another
// account or to the same user on another server, finds nothing of it, and
// neither server ever hears of it.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/support/ScratchDirectory.h"
#include "tests/support/TestKeyring.h"
#include "tests/tools/widget-host/SignInSupport.h"

namespace horavo {
namespace {

using namespace test;

// This process stands for another one: its own connection holds the suite's
// write transaction until let go.
class SuiteHold {
public:
    SuiteHold() {
        std::promise<void> holding;
        thread_ = std::thread([this, &holding] {
            AppGroup::defaults()->update(TIMER_ENGINE_STATE_KEY, [&](std::optional<DefaultsValue>) {
                holding.set_value();
                release_.get_future().wait();
                return std::optional<DefaultsValue>();
            });
        });
        holding.get_future().wait();
    }
    ~SuiteHold() { letGo(); }
    void letGo() {
        if (!thread_.joinable()) return;
        release_.set_value();
        thread_.join();
    }

private:
    std::promise<void> release_;
    std::thread thread_;
};

TEST(SignInAfterAFailedTap, FindsNothingOfItInEitherAccountsQueue) {
    ScratchDirectory dir;
    for (const std::string emailB : {"b@example.com", "a@example.com"}) {
        SCOPED_TRACE(emailB);
        forgetEverything();
        DevServerProcess a("a@example.com", dir.path() / ("a-" + emailB + ".log"));
        DevServerProcess b(emailB, dir.path() / ("b-" + emailB + ".log"));
        ASSERT_EQ(a.signIn().status, 0);
        const std::filesystem::path section = lockFile("horavo.account-switch");

        SuiteHold hold;
        ChildProcess tap({WIDGET_HOST, "run", "StartTaskIntent", "task=task-1"},
                         ChildProcess::Options{std::nullopt, true});
        // The suite is let go as soon as the tap has let the section go (or
        // has ended): whatever it wrote from then on would fall outside the
        // section, where a sign-in may already have switched accounts.
        bool held = false;
        const bool seen = lookUntil(
            [&] {
                const bool open = hasOpen(tap.pid(), section);
                held = held || open;
                return tap.exited() || (held && !open);
            },
            [] { return false; });
        ASSERT_TRUE(seen);
        hold.letGo();
        const std::string tapped = tap.readAll();
        EXPECT_EQ(tap.wait(), 1) << tapped;
        EXPECT_EQ(messageLines(tapped),
                  std::vector<std::string>{"horavo-widget-host: The change could not be saved (database is locked)."});

        const HostRun inB = b.signIn();
        ASSERT_EQ(inB.status, 0) << inB.output;
        EXPECT_TRUE(messageLines(inB.output).empty()) << inB.output;  // nothing dropped, nothing to say
        const auto state = storedTimerState();
        ASSERT_TRUE(state);
        EXPECT_TRUE(state->queue.empty());
        EXPECT_FALSE(state->running);
        EXPECT_TRUE(a.timerRequests().empty());
        EXPECT_TRUE(b.timerRequests().empty());
    }
}

}  // namespace
}  // namespace horavo

int main(int argc, char** argv) { return horavo::test::runTestsWithKeyring(argc, argv); }
