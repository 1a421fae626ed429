// A second process for the cross-process tests of the defaults suites. A
// <gate> is a test::ProcessGate the test opens one step at a time.
//   defaults_writer_helper write <database file> <key> <rounds> <gate>
//     Round r (from 0), once the gate lets it: writes the values r to
//     r + WRITER_VALUE_COUNT - 1 of the known set under the key, one after
//     another, then prints "wrote <r>".
//   defaults_writer_helper open-at <database file> <key> <gate>
//     Opens the suite (making the file when missing) and stores "opened"
//     under the key; prints "opened", or "not opened: <problem>". The open's
//     first ask for the database's write lock waits at the gate, after
//     printing "at the gate" (see GatedWriteLock).
//   defaults_writer_helper hold-file <database file> <gate>
//     Holds the whole file as a program in SQLite's exclusive locking mode
//     does, so that no other connection can even read it: prints "holding",
//     and lets go (writing nothing) when the gate lets it, printing
//     "released".
//   defaults_writer_helper touch <database file>
//     Opens the suite and closes it again; prints "closed".
//   defaults_writer_helper read <database file> <key>
//     Prints the text under the key, or "(none)".
//   defaults_writer_helper count <database file> <key> <rounds> <steps> <gate>
//     Round after round, once the gate lets it: adds one to the integer under
//     the key through update(), <steps> times, and prints on one line the
//     values its updates read (none read as 0), separated by spaces.
//   defaults_writer_helper hold <database file> <key> <gate>
//     Holds the suite's write transaction: prints "holding" once inside an
//     update of the key, and gives it up (writing nothing) when the gate lets
//     it, printing "released".
//   defaults_writer_helper lock <database file> <name> <try|shared|exclusive> <gate>
//     Takes the named lock without waiting (tryLock, or waitLock in the
//     mode); prints "locked" and holds it until the gate lets it go, or
//     prints "not locked" and ends.
//   defaults_writer_helper wait-lock <database file> <name> <shared|exclusive> <ms>
//     Prints "waiting", waits at most <ms> for the named lock, and prints
//     "locked", or "not locked" and the problem.
//   defaults_writer_helper put-now <database file> <key> <text>
//     Stores the text as another writer of the file would, with no busy
//     timeout: fails at once (exit 5, SQLite's message on stdout) when any
//     other connection holds the write lock.

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/support/ProcessGate.h"
#include "tests/platform/defaults/WriterValues.h"

namespace {

void say(const std::string& line) {
    std::puts(line.c_str());
    std::fflush(stdout);
}

int putNow(const char* file, const std::string& key, const std::string& text) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* stmt = nullptr;
    if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db, 0);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_prepare_v2(db,
                                "INSERT INTO suite_values (key, kind, value) VALUES (?1, 1, ?2)"
                                " ON CONFLICT(key) DO UPDATE SET kind = 1, value = excluded.value",
                                -1, &stmt, nullptr);
    }
    if (rc == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, text.c_str(), -1, SQLITE_TRANSIENT);
        rc = sqlite3_step(stmt) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
    }
    sqlite3_finalize(stmt);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) say(db ? sqlite3_errmsg(db) : "no connection");
    sqlite3_close(db);
    return rc == SQLITE_OK ? 0 : 5;
}

// A file layer over SQLite's own that stops this process at the gate the
// first time it asks for a database's write lock (RESERVED). On a new file
// that is the change to WAL, which asks for the lock from inside a read of
// the file: processes waiting there all hold their reads, and once let go
// together every one but the first to take the lock is told the file is
// busy, at once and without its busy handler (the writer waits for their
// reads to end, so a reader that waited for the writer would wait for ever),
// whatever the machine's speed. Only the lock method of the database's file
// is the layer's; the file and the rest of its methods are SQLite's own.
namespace GatedWriteLock {

sqlite3_vfs* inner = nullptr;
sqlite3_vfs layer{};
const sqlite3_io_methods* real = nullptr;
sqlite3_io_methods methods{};
int gate = -1;
bool passed = false;

int xLock(sqlite3_file* file, int level) {
    if (level >= SQLITE_LOCK_RESERVED && !passed) {
        passed = true;
        say("at the gate");
        horavo::test::awaitStep(gate);  // also let go when the test has gone
    }
    return real->xLock(file, level);
}

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    const int rc = inner->xOpen(inner, name, file, flags, outFlags);
    if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB) && file->pMethods && (!real || real == file->pMethods)) {
        real = file->pMethods;
        methods = *real;
        methods.xLock = xLock;
        file->pMethods = &methods;
    }
    return rc;
}

// Installs the layer as the process's default; false when it cannot be.
bool install(int gateFd) {
    if (sqlite3_initialize() != SQLITE_OK) return false;
    inner = sqlite3_vfs_find(nullptr);
    if (!inner) return false;
    layer = *inner;
    layer.zName = "horavo-gated-write-lock";
    layer.pNext = nullptr;
    layer.xOpen = xOpen;
    gate = gateFd;
    return sqlite3_vfs_register(&layer, 1) == SQLITE_OK;
}

}  // namespace GatedWriteLock

std::optional<horavo::LockMode> modeNamed(std::string_view name) {
    if (name == "shared") return horavo::LockMode::shared;
    if (name == "exclusive") return horavo::LockMode::exclusive;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string_view mode = argv[1];
    if (mode == "put-now") return argc == 5 ? putNow(argv[2], argv[3], argv[4]) : 2;
    if (mode == "hold-file" && argc == 4) {
        const int gate = horavo::test::openGate(argv[3]);
        if (gate < 0) return 7;
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(argv[2], &db, SQLITE_OPEN_READWRITE, nullptr);
        for (const char* sql : {"PRAGMA locking_mode=EXCLUSIVE", "BEGIN EXCLUSIVE",
                                "DELETE FROM suite_values WHERE key = 'horavo.test.none'"}) {
            if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        }
        if (rc != SQLITE_OK) {
            say(sqlite3_errmsg(db));
            sqlite3_close(db);
            return 6;
        }
        say("holding");
        horavo::test::awaitStep(gate);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);  // the exclusive locking mode holds the file until the connection goes
        say("released");
        return 0;
    }
    if (mode == "open-at" && argc == 5) {
        const int gate = horavo::test::openGate(argv[4]);
        if (gate < 0) return 7;
        if (!GatedWriteLock::install(gate)) return 4;
        std::string problem;
        auto opened = horavo::SQLiteDefaultsSuite::open(argv[2], &problem);
        if (opened && !opened->setString(argv[3], "opened")) problem = "the value was not stored";
        say(problem.empty() ? "opened" : "not opened: " + problem);
        return problem.empty() ? 0 : 5;
    }
    auto suite = horavo::SQLiteDefaultsSuite::open(argv[2]);
    if (!suite) return 3;
    if (mode == "touch") {
        suite.reset();
        say("closed");
        return 0;
    }
    if (argc < 4) return 2;
    const std::string key = argv[3];
    if (mode == "read") {
        const auto text = suite->string(key);
        say(text ? *text : "(none)");
        return 0;
    }
    if (mode == "hold" && argc == 5) {
        const int gate = horavo::test::openGate(argv[4]);
        if (gate < 0) return 7;
        const bool done = suite->update(key, [&](std::optional<horavo::DefaultsValue>) {
            say("holding");
            horavo::test::awaitStep(gate);
            return std::optional<horavo::DefaultsValue>();
        });
        if (!done) return 6;
        say("released");
        return 0;
    }
    if (mode == "lock" && argc == 6) {
        const std::string_view how = argv[4];
        const int gate = horavo::test::openGate(argv[5]);
        if (gate < 0) return 7;
        std::unique_ptr<horavo::DefaultsLock> lock;
        if (how == "try") lock = suite->tryLock(key);
        else if (auto lockMode = modeNamed(how)) lock = suite->waitLock(key, *lockMode, std::chrono::milliseconds(0));
        else return 2;
        if (!lock) {
            say("not locked");
            return 0;
        }
        say("locked");
        horavo::test::awaitStep(gate);
        return 0;
    }
    if (mode == "wait-lock" && argc == 6) {
        const auto lockMode = modeNamed(argv[4]);
        if (!lockMode) return 2;
        say("waiting");
        std::string problem;
        auto lock = suite->waitLock(key, *lockMode, std::chrono::milliseconds(std::atoll(argv[5])), &problem);
        say(lock ? "locked" : "not locked" + (problem.empty() ? std::string() : ": " + problem));
        return 0;
    }
    if (mode == "count" && argc == 7) {
        const int rounds = std::atoi(argv[4]);
        const int steps = std::atoi(argv[5]);
        const int gate = horavo::test::openGate(argv[6]);
        if (gate < 0) return 7;
        for (int r = 0; r < rounds; ++r) {
            if (!horavo::test::awaitStep(gate)) return 8;
            std::string seen;
            for (int s = 0; s < steps; ++s) {
                std::int64_t read = 0;
                const bool counted = suite->update(key, [&](std::optional<horavo::DefaultsValue> value) {
                    const auto* number = value ? std::get_if<std::int64_t>(&*value) : nullptr;
                    read = number ? *number : 0;
                    return std::optional<horavo::DefaultsValue>(read + 1);
                });
                if (!counted) return 4;
                seen += (s ? " " : "") + std::to_string(read);
            }
            say(seen);
        }
        return 0;
    }
    if (mode == "write" && argc == 6) {
        const int rounds = std::atoi(argv[4]);
        const int gate = horavo::test::openGate(argv[5]);
        if (gate < 0) return 7;
        for (int r = 0; r < rounds; ++r) {
            if (!horavo::test::awaitStep(gate)) return 8;
            for (int i = 0; i < horavo::test::WRITER_VALUE_COUNT; ++i) {
                if (!suite->setData(key, horavo::test::writerValue(r + i))) return 4;
            }
            say("wrote " + std::to_string(r));
        }
        return 0;
    }
    return 2;
}
