// Suite files shared with other processes: reads see whole values of the
// other process; a second open in one process leaves the first connection's
// locks in place, so another process closing its connection cannot take the
// file's journal from under it; a change that throws leaves the file to the
// other writers; updates of two processes lose no step, and one kept waiting
// past the busy timeout says so; named locks of two processes exclude each
// other as their modes say. The two processes meet at gates, step by step,
// and each runs a fixed number of steps, so no test depends on the speed of
// the machine.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <functional>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/support/ProcessGate.h"
#include "tests/platform/defaults/WriterValues.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProcessFiles.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

using Args = std::vector<std::string>;

// What a fresh process reads under `key` of the suite file.
std::string readInAnotherProcess(const std::filesystem::path& file, const std::string& key) {
    test::ChildProcess reader({DEFAULTS_WRITER_HELPER, "read", file.string(), key});
    const std::string text = reader.readLine().value_or("(no answer)");
    EXPECT_EQ(reader.wait(), 0);
    return text;
}

// The POSIX locks this process holds on the file.
int locksHeldOn(const std::filesystem::path& file) {
    const auto locks = test::locksHeld(::getpid(), file);
    return static_cast<int>(std::count_if(locks.begin(), locks.end(),
                                          [](const test::HeldLock& lock) { return lock.kind == "POSIX"; }));
}

TEST(SuiteProcesses, ReadsSeeWholeValuesOfTheOtherProcess) {
    constexpr int ROUNDS = 20;
    constexpr int READS = 40;  // of each round, made while the other process writes
    test::ScratchDirectory dir;
    const auto file = dir.path() / "shared.sqlite";
    auto suite = SQLiteDefaultsSuite::open(file);
    ASSERT_TRUE(suite);
    // As text: g++ 12 at -O3 warns falsely on ordering byte vectors.
    std::set<std::string> known;
    for (int i = 0; i < test::WRITER_VALUE_COUNT; ++i) known.insert(test::writerValue(i));

    test::ProcessGate gate(dir.path() / "gate");
    test::ChildProcess child(
        {DEFAULTS_WRITER_HELPER, "write", file.string(), "state", std::to_string(ROUNDS), gate.path().string()});
    int foreign = 0;
    std::set<std::string> seen;
    for (int r = 0; r < ROUNDS; ++r) {
        gate.open();
        for (int i = 0; i < READS; ++i) {
            auto value = suite->data("state");
            // Nothing yet is no value of the other's, and no torn one either.
            if (!value && r == 0) continue;
            const std::string text = value ? std::string(value->begin(), value->end()) : std::string();
            if (!value || !known.count(text)) ++foreign;
            else seen.insert(text);
        }
        ASSERT_EQ(child.readLine(), "wrote " + std::to_string(r));
        // The last write of the other process is what a read sees now.
        const auto last = test::writerValue(r + test::WRITER_VALUE_COUNT - 1);
        ASSERT_EQ(suite->data("state"), DefaultsData(last.begin(), last.end())) << "round " << r;
    }
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(foreign, 0) << "of " << ROUNDS * READS << " reads";
    RecordProperty("distinctValuesSeen", static_cast<int>(seen.size()));
}

// Processes opening a file that does not exist yet, all started at once:
// one makes the file and makes it WAL, and the others wait for that opening
// (the path's lock) and open the file it made, so every one opens it and
// every one's write is there. The gate lets the one that makes it through
// at once.
TEST(SuiteProcesses, ProcessesOpeningANewFileTogetherAllOpenIt) {
    constexpr int PROCESSES = 8;
    constexpr int ROUNDS = 10;
    test::ScratchDirectory dir;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto file = dir.path() / ("new-" + std::to_string(round) + ".sqlite");
        test::ProcessGate gate(dir.path() / ("gate-" + std::to_string(round)));
        for (int i = 0; i < PROCESSES; ++i) gate.open();
        std::vector<std::unique_ptr<test::ChildProcess>> openers;
        for (int i = 0; i < PROCESSES; ++i) {
            openers.push_back(std::make_unique<test::ChildProcess>(
                Args{DEFAULTS_WRITER_HELPER, "open-at", file.string(), "k" + std::to_string(i), gate.path().string()}));
        }
        for (auto& opener : openers) {
            // Only the one that makes the file WAL asks for the file's write lock.
            auto said = opener->readLine();
            if (said == "at the gate") said = opener->readLine();
            EXPECT_EQ(said, "opened");
            EXPECT_EQ(opener->wait(), 0);
        }
        for (int i = 0; i < PROCESSES; ++i) EXPECT_EQ(readInAnotherProcess(file, "k" + std::to_string(i)), "opened");
    }
}

// As a host does when the group's suite cannot be used: it keeps the
// standard suite open and opens it once more for its warning.
TEST(SuiteProcesses, ASecondOpenKeepsTheFirstConnectionsWritesForOtherProcesses) {
    test::ScratchDirectory dir;
    test::ScopedEnv xdg("XDG_DATA_HOME", dir.path().c_str());
    auto kept = openStandardDefaults();
    ASSERT_TRUE(kept);
    const auto file = dir.path() / "horavo" / "standard.sqlite";
    ASSERT_TRUE(kept->setString("k", "before"));
    // How many ranges SQLite keeps locked varies with its state; what matters
    // is that the connection still holds some, as closing a descriptor of
    // ours on the file would have dropped them all.
    EXPECT_GT(locksHeldOn(file), 0);

    EXPECT_EQ(openStandardDefaults(), kept);  // one connection per file in a process
    EXPECT_GT(locksHeldOn(file), 0);

    test::ChildProcess other({DEFAULTS_WRITER_HELPER, "touch", file.string()});
    EXPECT_EQ(other.readLine(), "closed");
    EXPECT_EQ(other.wait(), 0);

    ASSERT_TRUE(kept->setString("k", "after"));
    ASSERT_TRUE(kept->setString("more", "also after"));
    EXPECT_EQ(readInAnotherProcess(file, "k"), "after");
    EXPECT_EQ(readInAnotherProcess(file, "more"), "also after");
}

TEST(SuiteProcesses, AThrowingChangeLeavesTheFileToOtherWriters) {
    test::ScratchDirectory dir;
    const auto file = dir.path() / "suite.sqlite";
    auto suite = SQLiteDefaultsSuite::open(file);
    ASSERT_TRUE(suite && suite->setString("k", "before"));
    EXPECT_THROW(suite->update("k", [](std::optional<DefaultsValue>) -> std::optional<DefaultsValue> {
        throw std::runtime_error("the change failed");
    }), std::runtime_error);
    EXPECT_EQ(suite->string("k"), "before");

    // Another writer that would not wait a moment for the write lock.
    test::ChildProcess other({DEFAULTS_WRITER_HELPER, "put-now", file.string(), "k", "other's"});
    const auto said = other.readAll();
    EXPECT_EQ(other.wait(), 0) << said;
    EXPECT_EQ(suite->string("k"), "other's");

    EXPECT_TRUE(suite->update("k", [](std::optional<DefaultsValue> value) -> std::optional<DefaultsValue> {
        EXPECT_EQ(value, DefaultsValue(std::string("other's")));
        return DefaultsValue(std::string("mine"));
    }));
    EXPECT_EQ(readInAnotherProcess(file, "k"), "mine");
}

// The value each update of a count read (none read as 0), from a line of
// numbers separated by spaces.
std::vector<std::int64_t> numbersIn(const std::string& line) {
    std::vector<std::int64_t> numbers;
    std::istringstream fields(line);
    for (std::int64_t number; fields >> number;) numbers.push_back(number);
    return numbers;
}

// Two threads of this process and another process add one to a count,
// round after round: in each round every writer makes a few updates at once
// with the others, and the round ends when all have made theirs. No update
// waits for more than the few of the others' in its round, however slow
// the disk.
TEST(SuiteProcesses, UpdatesOfTwoProcessesLoseNoStep) {
    constexpr int THREADS = 2;
    constexpr int ROUNDS = 30;
    constexpr int STEPS = 3;  // of each writer in a round
    test::ScratchDirectory dir;
    const auto file = dir.path() / "suite.sqlite";
    auto suite = SQLiteDefaultsSuite::open(file);
    ASSERT_TRUE(suite);
    test::ProcessGate gate(dir.path() / "gate");
    test::ChildProcess other({DEFAULTS_WRITER_HELPER, "count", file.string(), "count", std::to_string(ROUNDS),
                              std::to_string(STEPS), gate.path().string()});

    // What the updates of each writer read.
    std::vector<std::vector<std::int64_t>> readByThread(THREADS);
    std::vector<std::int64_t> readByOther;
    std::barrier meet(THREADS + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < ROUNDS; ++r) {
                meet.arrive_and_wait();
                for (int i = 0; i < STEPS; ++i) {
                    std::int64_t read = 0;
                    std::string problem;
                    const bool counted = suite->update("count", [&](std::optional<DefaultsValue> value) -> std::optional<DefaultsValue> {
                        const auto* number = value ? std::get_if<std::int64_t>(&*value) : nullptr;
                        read = number ? *number : 0;
                        return DefaultsValue(read + 1);
                    }, &problem);
                    EXPECT_TRUE(counted) << problem;
                    if (counted) readByThread[t].push_back(read);
                }
                meet.arrive_and_wait();
            }
        });
    }
    bool otherAnswered = true;
    for (int r = 0; r < ROUNDS; ++r) {
        gate.open();
        meet.arrive_and_wait();  // this process's threads start
        meet.arrive_and_wait();  // and have made their updates
        if (!otherAnswered) continue;  // keeps meeting the threads, so that they end
        const auto line = other.readLine();
        otherAnswered = line.has_value();
        EXPECT_TRUE(otherAnswered) << "round " << r;
        if (otherAnswered) {
            const auto numbers = numbersIn(*line);
            EXPECT_EQ(numbers.size(), static_cast<std::size_t>(STEPS)) << *line;
            readByOther.insert(readByOther.end(), numbers.begin(), numbers.end());
        }
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(other.wait(), 0);

    constexpr int TOTAL = (THREADS + 1) * ROUNDS * STEPS;
    EXPECT_EQ(suite->integer("count"), TOTAL);
    // Each update read what the one before it wrote: every count from 0 up
    // was read once, none twice (two updates that read one value lose a step).
    std::vector<std::int64_t> all = readByOther;
    std::vector<std::int64_t> ours;
    for (const auto& read : readByThread) ours.insert(ours.end(), read.begin(), read.end());
    all.insert(all.end(), ours.begin(), ours.end());
    std::sort(all.begin(), all.end());
    std::vector<std::int64_t> expected(TOTAL);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(all, expected);
    // And the two processes' updates interleave: each made some before some of the other's.
    ASSERT_FALSE(ours.empty());
    ASSERT_FALSE(readByOther.empty());
    EXPECT_LT(*std::min_element(readByOther.begin(), readByOther.end()), *std::max_element(ours.begin(), ours.end()));
    EXPECT_LT(*std::min_element(ours.begin(), ours.end()), *std::max_element(readByOther.begin(), readByOther.end()));
}

// Another process holds the file's write transaction until this process's
// update has given up: the update answers false, in SQLite's words, after
// the busy timeout (5 s, the bound being shown), and the old value stays.
TEST(SuiteProcesses, AnUpdateKeptOutPastTheBusyTimeoutSaysTheDatabaseIsLocked) {
    test::ScratchDirectory dir;
    const auto file = dir.path() / "suite.sqlite";
    auto suite = SQLiteDefaultsSuite::open(file);
    ASSERT_TRUE(suite && suite->setString("k", "before"));
    test::ProcessGate gate(dir.path() / "gate");
    test::ChildProcess holder({DEFAULTS_WRITER_HELPER, "hold", file.string(), "k", gate.path().string()});
    ASSERT_EQ(holder.readLine(), "holding");

    bool changed = false;
    std::string problem;
    const bool updated = suite->update("k", [&](std::optional<DefaultsValue>) -> std::optional<DefaultsValue> {
        changed = true;
        return DefaultsValue(std::string("mine"));
    }, &problem);
    gate.open();
    EXPECT_FALSE(updated);
    EXPECT_EQ(problem, "database is locked");
    EXPECT_FALSE(changed) << "the change ran without the write lock";
    EXPECT_EQ(holder.readLine(), "released");
    EXPECT_EQ(holder.wait(), 0);

    EXPECT_EQ(suite->string("k"), "before");
    problem = "untouched";
    EXPECT_TRUE(suite->update("k", [](auto) { return std::optional<DefaultsValue>(std::string("mine")); }, &problem));
    EXPECT_EQ(problem, "");
    EXPECT_EQ(readInAnotherProcess(file, "k"), "mine");
}

// A lock another process holds, asked for without waiting: only two shared
// holders coexist; the exclusive mode and tryLock's lock exclude each other.
TEST(SuiteProcesses, NamedLocksOfTwoProcessesExcludeAsTheirModesSay) {
    test::ScratchDirectory dir;
    const auto file = dir.path() / "suite.sqlite";
    auto suite = SQLiteDefaultsSuite::open(file);
    ASSERT_TRUE(suite);
    struct Asked {
        const char* what;
        std::function<std::unique_ptr<DefaultsLock>()> take;
    };
    const Asked asked[] = {
        {"tryLock", [&] { return suite->tryLock("switch"); }},
        {"shared", [&] { return suite->waitLock("switch", LockMode::shared, std::chrono::milliseconds(0)); }},
        {"exclusive", [&] { return suite->waitLock("switch", LockMode::exclusive, std::chrono::milliseconds(0)); }},
    };
    for (const char* held : {"try", "shared", "exclusive"}) {
        SCOPED_TRACE(std::string("held in another process: ") + held);
        test::ProcessGate gate(dir.path() / (std::string("gate-") + held));
        test::ChildProcess holder({DEFAULTS_WRITER_HELPER, "lock", file.string(), "switch", held, gate.path().string()});
        ASSERT_EQ(holder.readLine(), "locked");
        for (const auto& ask : asked) {
            const bool coexist = std::string_view(held) == "shared" && std::string_view(ask.what) == "shared";
            EXPECT_EQ(ask.take() != nullptr, coexist) << ask.what;
        }
        gate.open();
        EXPECT_EQ(holder.wait(), 0);
        // Gone with its holder.
        for (const auto& ask : asked) EXPECT_TRUE(ask.take()) << ask.what;
    }
}

// A process waits for a lock this one holds: it has it once this one lets go,
// and a short wait runs out while this one keeps it.
TEST(SuiteProcesses, AWaitForALockHeldInAnotherProcessEndsWhenItIsLetGo) {
    test::ScratchDirectory dir;
    const auto file = dir.path() / "suite.sqlite";
    auto suite = SQLiteDefaultsSuite::open(file);
    ASSERT_TRUE(suite);

    // As a sign-in holds the switch and a tap waits for it.
    auto held = suite->tryLock("switch");
    ASSERT_TRUE(held);
    test::ChildProcess waiter({DEFAULTS_WRITER_HELPER, "wait-lock", file.string(), "switch", "shared", "60000"});
    ASSERT_EQ(waiter.readLine(), "waiting");
    held.reset();
    EXPECT_EQ(waiter.readLine(), "locked");
    EXPECT_EQ(waiter.wait(), 0);

    // It waits as long as it was told and no longer holds anything after.
    held = suite->waitLock("switch", LockMode::exclusive, std::chrono::milliseconds(0));
    ASSERT_TRUE(held);
    test::ChildProcess impatient({DEFAULTS_WRITER_HELPER, "wait-lock", file.string(), "switch", "shared", "100"});
    EXPECT_EQ(impatient.readLine(), "waiting");
    EXPECT_EQ(impatient.readLine(), "not locked");
    EXPECT_EQ(impatient.wait(), 0);
    held.reset();
    EXPECT_TRUE(suite->tryLock("switch"));
}

}  // namespace
}  // namespace horavo
