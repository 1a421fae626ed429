// Named notifications between processes, on a scratch runtime directory.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/notify/Notification.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

namespace fs = std::filesystem;
// An upper limit, not a delay: runUntil returns soon after its condition holds, so the full 20
// seconds pass only when a test is failing.
constexpr auto boundedWait = std::chrono::seconds(20);
constexpr std::string_view timerChanged = "app.horavo.timer-changed";

TEST(NotificationName, AcceptsOneSafeComponentOnly) {
    EXPECT_TRUE(isValidNotificationName(timerChanged));
    EXPECT_TRUE(isValidNotificationName("A-z_0.9"));
    EXPECT_TRUE(isValidNotificationName(std::string(128, 'n')));
    // The refused names include the dot entries, a separator, a leading dot, a blank, a two-byte
    // UTF-8 letter and an embedded NUL, kept in the string by its explicit length of 3. With 128
    // characters accepted above and 129 refused here, the limit is exact.
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", ".x", "a b", "\xc3\xa9", std::string(129, 'n'),
                                   std::string("a\0b", 3)})
        EXPECT_FALSE(isValidNotificationName(name)) << name;
}

class NotificationTest : public ::testing::Test {
protected:
    // Where posts and observers keep their files under the runtime directory. The tests below
    // inspect and tamper with this place, so the name must match the one the implementation uses.
    fs::path directory() const { return scratch.path() / "horavo-notify"; }

    // Runs the loop until `done` holds or the bounded wait ends.
    template <class Done>
    bool runUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + boundedWait;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // An io_context that ran out of work stays stopped, and a further run_for would return
            // at once without running anything. restart clears that state.
            io.restart();
            io.run_for(std::chrono::milliseconds(50));
        }
        // Asks once more, so a condition met during the last slice still counts.
        return done();
    }

    // The helper exits with 0 only when its post succeeded. A failed ASSERT leaves just this
    // function, and the calling test goes on.
    void postFromChild(std::string_view name) {
        horavo::test::ChildProcess child({NOTIFY_POST_HELPER, std::string(name)});
        ASSERT_EQ(child.wait(), 0);
    }

    horavo::test::ScratchDirectory scratch;
    // Must stay below scratch: members are initialised in order of declaration, and this one reads
    // the path. On destruction it goes first, while the directory object still exists.
    horavo::test::ScopedEnv runtime{"XDG_RUNTIME_DIR", scratch.path().c_str()};
    boost::asio::io_context io;
};

TEST_F(NotificationTest, APostOfAnotherProcessReachesTheObserverEachTime) {
    int calls = 0;
    int otherCalls = 0;
    auto observer = NotificationObserver::observe(io.get_executor(), timerChanged, [&] { ++calls; });
    auto other = NotificationObserver::observe(io.get_executor(), "app.horavo.other", [&] { ++otherCalls; });
    ASSERT_TRUE(observer);
    ASSERT_TRUE(other);

    postFromChild(timerChanged);
    ASSERT_TRUE(runUntil([&] { return calls >= 1; }));
    // The test allows one post to cause more than one call, so the second wait is measured from
    // the count reached so far instead of from a fixed number.
    const int afterFirst = calls;

    postFromChild(timerChanged);
    ASSERT_TRUE(runUntil([&] { return calls > afterFirst; }));
    // Two posts of the other name have been handled by now, so observers in the same directory are
    // told apart by name.
    EXPECT_EQ(otherCalls, 0);

    postFromChild("app.horavo.other");
    ASSERT_TRUE(runUntil([&] { return otherCalls == 1; }));
}

TEST_F(NotificationTest, ACancelledObserverIsNeverCalled) {
    bool cancelledCalled = false;
    int witnessCalls = 0;
    auto cancelled = NotificationObserver::observe(io.get_executor(), timerChanged, [&] { cancelledCalled = true; });
    ASSERT_TRUE(cancelled);
    // Another observer of the same name shows the posts did arrive.
    auto witness = NotificationObserver::observe(io.get_executor(), timerChanged, [&] { ++witnessCalls; });
    ASSERT_TRUE(postNotification(timerChanged));
    // The post is already queued in the watch when the cancel comes.
    cancelled->cancel();
    // Without the witness, a callback that did not run could just mean that the post had not
    // arrived yet.
    ASSERT_TRUE(runUntil([&] { return witnessCalls >= 1; }));
    ASSERT_TRUE(postNotification(timerChanged));
    const int before = witnessCalls;
    ASSERT_TRUE(runUntil([&] { return witnessCalls > before; }));
    EXPECT_FALSE(cancelledCalled);

    // Cancelling from inside the callback stops it too, and twice is harmless.
    int selfCancelling = 0;
    // Declared before it is assigned because the lambda captures it by reference. The callback
    // runs only once the loop does, and by then self is set.
    std::shared_ptr<NotificationObserver> self;
    self = NotificationObserver::observe(io.get_executor(), timerChanged, [&] {
        ++selfCancelling;
        self->cancel();
    });
    ASSERT_TRUE(postNotification(timerChanged));
    ASSERT_TRUE(runUntil([&] { return selfCancelling == 1; }));
    ASSERT_TRUE(postNotification(timerChanged));
    // Read while the loop stands still, so calls made from here on push the count above it.
    const int seen = witnessCalls;
    ASSERT_TRUE(runUntil([&] { return witnessCalls > seen; }));
    EXPECT_EQ(selfCancelling, 1);
    self->cancel();
}

TEST_F(NotificationTest, TheDirectoryIsPrivate) {
    ASSERT_TRUE(postNotification(timerChanged));
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a directory would fail the S_ISDIR check.
    ASSERT_EQ(::lstat(directory().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask 07777 also covers the set-user-ID, set-group-ID and sticky bits, so the mode must
    // be 0700 and nothing more.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::lstat((directory() / std::string(timerChanged)).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // Looks only at the group and other bits; the owner's bits are left open. A mode of 0600 gives
    // 0, while 0644 would give 044.
    EXPECT_EQ(info.st_mode & 077, 0u);

    // One left open to others is made private again.
    ASSERT_EQ(::chmod(directory().c_str(), 0755), 0);
    ASSERT_TRUE(postNotification(timerChanged));
    ASSERT_EQ(::lstat(directory().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(NotificationTest, ASymbolicLinkInTheDirectorysPlaceTurnsNotificationsOff) {
    const fs::path elsewhere = scratch.path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, directory());
    EXPECT_FALSE(postNotification(timerChanged));
    EXPECT_EQ(NotificationObserver::observe(io.get_executor(), timerChanged, [] {}), nullptr);
    // Shows that the refused calls did not write through the link before giving up.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(NotificationOff, WithoutAnAbsoluteRuntimeDirectoryNothingIsCreated) {
    horavo::test::ScratchDirectory scratch;
    const auto here = fs::current_path();
    // Should the value "relative" be taken as a path, it would resolve against the working
    // directory. Moving that into the scratch directory makes anything created visible to the
    // is_empty check. The working directory belongs to the whole process, so it is put back at the
    // end.
    fs::current_path(scratch.path());
    boost::asio::io_context io;
    // The cast gives all three elements one type; a bare nullptr beside string literals would not
    // let the list type be deduced.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative"}) {
        horavo::test::ScopedEnv runtime("XDG_RUNTIME_DIR", value);
        EXPECT_FALSE(postNotification(timerChanged));
        EXPECT_EQ(NotificationObserver::observe(io.get_executor(), timerChanged, [] {}), nullptr);
    }
    EXPECT_TRUE(fs::is_empty(scratch.path()));
    fs::current_path(here);
}

TEST_F(NotificationTest, InvalidNamesPostAndObserveNothing) {
    EXPECT_FALSE(postNotification("../escape"));
    EXPECT_FALSE(postNotification(""));
    EXPECT_EQ(NotificationObserver::observe(io.get_executor(), "a/b", [] {}), nullptr);
    // From inside the notification directory, "../escape" would land exactly here.
    EXPECT_FALSE(fs::exists(scratch.path() / "escape"));
}

TEST_F(NotificationTest, WhatIsNotARegularFileAtTheNameIsRefusedWithoutBlocking) {
    ASSERT_TRUE(postNotification("first"));  // makes the directory
    const fs::path fifo = directory() / std::string(timerChanged);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // No reader: a blocking open would hang here.
    EXPECT_FALSE(postNotification(timerChanged));

    const fs::path target = scratch.path() / "target";
    const fs::path link = directory() / "linked";
    // The target does not exist. An open that creates files and follows links would make it, which
    // the check after the post rules out.
    fs::create_symlink(target, link);
    EXPECT_FALSE(postNotification("linked"));
    EXPECT_FALSE(fs::exists(target));

    fs::create_directory(directory() / "folder");
    EXPECT_FALSE(postNotification("folder"));
}

}  // namespace
}  // namespace horavo
