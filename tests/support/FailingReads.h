#pragma once
// A SQLite file layer for tests that counts the waits for a busy file and
// fails one read of a chosen file with a chosen result code, as a failing disk (SQLITE_IOERR_READ), a full memory
// (SQLITE_NOMEM) or a read that comes back with nothing
// (SQLITE_IOERR_SHORT_READ) does, and hands everything else on to the
// default layer.
// Installed as the process's default, so connections opened after it use
// it; a second process keeps SQLite's own.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace horavo::test {

class FailingReads {
public:
    // Installs the layer (once per process) and answers it.
    static FailingReads& install();

    enum class When {
        // The next read of the file.
        next,
        // The first read of the file after a connection of this process took
        // the database's write lock (after a BEGIN IMMEDIATE's own reads),
        // which is the read of the value inside the transaction.
        inWriteTransaction,
        // The next read of the database's whole first page.
        firstPage,
    };
    // Fails one read of `file` (a database, or its "-wal" file), replacing
    // what was armed before.
    void arm(const std::filesystem::path& file, int code, When when);
    void disarm();
    // How many reads it has failed since it was installed.
    int failures() const;
    // How many times a connection slept (waiting for a busy file) since.
    int sleeps() const;

private:
    FailingReads() = default;
};

// One read to fail, for tables of cases that differ only in it.
struct FailedRead {
    const char* name;
    int code;
    bool inLog;  // the read of the -wal file, else of the database
    FailingReads::When when;
    const char* reason;  // what SQLite says of the code

    void armOn(FailingReads& reads, const std::filesystem::path& database) const {
        reads.arm(inLog ? std::filesystem::path(database.string() + "-wal") : database, code, when);
    }
};

inline void PrintTo(const FailedRead& read, std::ostream* out) { *out << read.name; }

// The read of the value inside a change, failed in the log, in the database
// (after the log was copied into it) and with memory run out.
std::vector<FailedRead> readsInsideAChange();
// The first read of a change, which its BEGIN makes, of the database.
FailedRead readAtTheBegin(int code);
// A test's name for a case (of ::testing::TestParamInfo<FailedRead>).
template <class Info>
std::string nameOf(const Info& info) {
    return info.param.name;
}

// Copies the log of the database `file` into it, so that the next read of a
// page is one of the database; false when that failed.
bool checkpointLog(const std::filesystem::path& file);

}  // namespace horavo::test
