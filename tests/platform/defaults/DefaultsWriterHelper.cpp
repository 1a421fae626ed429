// A second process for the cross-process tests of the defaults suites.
//   defaults_writer_helper write <database file> <key> <rounds>
//     Writes the values of a known set under one key, round after round;
//     prints "ready" after the first write and "done" at the end.
//   defaults_writer_helper touch <database file>
//     Opens the suite and closes it again; prints "closed".
//   defaults_writer_helper read <database file> <key>
//     Prints the text under the key, or "(none)".
//   defaults_writer_helper count <database file> <key> <stop key>
//     Adds one to the integer under the key through update(), step after
//     step, until the flag under the stop key is true; prints "started" after
//     the first step and the number of its steps at the end.
//   defaults_writer_helper put-now <database file> <key> <text>
//     Stores the text as another writer of the file would, with no busy
//     timeout: fails at once (exit 5, SQLite's message on stdout) when any
//     other connection holds the write lock.

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/platform/defaults/WriterValues.h"

namespace {

void say(const char* line) {
    std::puts(line);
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string_view mode = argv[1];
    if (mode == "put-now") return argc == 5 ? putNow(argv[2], argv[3], argv[4]) : 2;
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
        say(text ? text->c_str() : "(none)");
        return 0;
    }
    if (argc != 5) return 2;
    if (mode == "count") {
        long steps = 0;
        do {
            const bool counted = suite->update(key, [](std::optional<horavo::DefaultsValue> value) {
                const auto* number = value ? std::get_if<std::int64_t>(&*value) : nullptr;
                return std::optional<horavo::DefaultsValue>(std::int64_t{number ? *number + 1 : 1});
            });
            if (!counted) return 4;
            if (++steps == 1) say("started");
        } while (!suite->flag(argv[4]).value_or(false));
        say(std::to_string(steps).c_str());
        return 0;
    }
    if (mode != "write") return 2;
    const int rounds = std::atoi(argv[4]);
    for (int r = 0; r < rounds; ++r) {
        if (!suite->setData(key, horavo::test::writerValue(r))) return 4;
        if (r == 0) say("ready");
    }
    say("done");
    return 0;
}
