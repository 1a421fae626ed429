#pragma once
// A defaults suite in one SQLite database file (WAL with a sync at every
// commit, busy timeout), shared by every process that opens the same file,
// with one connection per process. Each read asks the database afresh,
// so it sees the last committed write of any process. The suite follows its
// path: a use that finds the file gone from it, or another file in its
// place, drops the connection and opens the path anew; a -wal and -shm are
// used only with the file they were made for.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/defaults/DefaultsSuite.h"
#include "platform/defaults/SuiteMutex.h"

struct sqlite3;
struct sqlite3_stmt;

namespace horavo {

// Whether an error number of opening a file or folder is one that every
// process meets alike until someone mends it (no permission, something else
// in the file's place or a folder's, a read-only file system). A file or
// folder that is missing is not: it is made again by the next opening.
bool isLastingFileError(int error);

class SQLiteDefaultsSuite final : public DefaultsSuite, public std::enable_shared_from_this<SQLiteDefaultsSuite> {
public:
    // How a commit reaches the disk: `full` syncs the log at every commit, so
    // a power cut loses no committed write; `normal` may lose the last ones
    // (for measuring what `full` costs).
    enum class Synchronous { full, normal };

    // Opens (creating when missing, with mode 0600) the database at `file`,
    // whose directory must exist. A file this process has open already is
    // not opened again: the suite open on it is handed back, shared, with
    // the setting it was first opened with. Null when it cannot be opened;
    // then `problem`, when given, names the file and the reason, and
    // `passing`, when given, says whether the failure may pass by itself
    // (SuiteOpening::passing, as opening() tells it).
    static std::shared_ptr<SQLiteDefaultsSuite> open(const std::filesystem::path& file, std::string* problem = nullptr,
                                                     Synchronous synchronous = Synchronous::full,
                                                     bool* passing = nullptr);
    // The same, as a SuiteOpening. `folders` (the outermost first) are made
    // with mode 0700 before this opening and before every later one of a use
    // that follows the path; the last of them is tightened to 0700.
    //
    // Whether a failure may pass is read from the file system, never from
    // SQLite's code: it is lasting only for something else than a regular
    // file where the file belongs, a folder that cannot be made or entered,
    // no permission for this user (the file, or its folder, -wal or -shm),
    // a read-only file system, bytes that are no SQLite file, or a damaged
    // one (SQLite's header on a file that cannot hold the database it
    // describes). Every other failure may pass (a failed open of -wal or
    // -shm, too many open files, an I/O error, memory that ran out, a busy
    // file). A connection SQLite could open only for reading is not kept.
    //
    // A file held past the busy timeout is waited for once: in the busy
    // timeout after an opening that met it, an opening of the same path
    // tries the file without waiting, and fails at once with that opening's
    // reason (`busy` set) while it is still held.
    static SuiteOpening opening(const std::filesystem::path& file, Synchronous synchronous = Synchronous::full,
                                std::vector<std::filesystem::path> folders = {});

    // The steady clock of the held-file rule; tests hand in their own.
    using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;
    static void useClock(SteadyClock clock);

    ~SQLiteDefaultsSuite() override;
    SQLiteDefaultsSuite(const SQLiteDefaultsSuite&) = delete;
    SQLiteDefaultsSuite& operator=(const SQLiteDefaultsSuite&) = delete;

    const std::filesystem::path& file() const { return file_; }

protected:
    // The failure is SQLite's message for the result code that failed.
    DefaultsRead read(std::string_view key) const override;
    bool write(std::string_view key, const DefaultsValue& value) override;
    bool erase(std::string_view key) override;
    bool writeData(std::string_view key, std::string_view bytes) override;
    // In one write transaction (BEGIN IMMEDIATE), which keeps every other
    // writer of the file out from the read to the commit. Rolled back on
    // every other way out, a change that throws included. The first step
    // that fails ends it, nothing run after it: SQLite may have rolled the
    // transaction back already (an I/O error, out of memory), and a later
    // statement would commit on its own. The problem is SQLite's message for
    // the result code of that step.
    bool readModifyWrite(std::string_view key, const Change& change, std::string* problem) override;
    // flock on "<database>.<name>.lock", never waiting.
    std::unique_ptr<DefaultsLock> takeLock(std::string_view name, std::string* problem) override;
    // flock on the same file, shared or exclusive, tried again every few
    // milliseconds until the wait is over.
    std::unique_ptr<DefaultsLock> waitForLock(std::string_view name, LockMode mode, std::chrono::milliseconds wait,
                                              std::string* problem) override;

private:
    // Whether the connection may be used: kept while the path still names
    // the file it has open and its -shm (and it has written nothing
    // read-only), else dropped and the path opened anew. False with the
    // reason in `problem` when that opening failed. The caller holds the lock.
    bool follow(std::string& problem) const;
    // Whether the path names the connection's file and -shm still.
    bool stillHere() const;
    // Drops the connection. Only under the path's lock (`pathLocked`) and on
    // a file and companions still at the path does it close as SQLite
    // closes; any other close writes and removes nothing at the path.
    void drop(bool pathLocked) const;
    // Takes note of the result code of a step: one that found the
    // connection read-only drops it at the next use.
    int noted(int rc) const;

    // SQLITE_OK with the value in `value` (none when missing or of no
    // kind), or the result code that failed; the caller holds the lock.
    int readLocked(std::string_view key, std::optional<DefaultsValue>& value) const;
    // SQLITE_OK, or the result code that failed; the caller holds the lock.
    int writeLocked(std::string_view key, const DefaultsValue& value);

    // Binds the key, the kind and the value (through `bindValue`) and steps
    // the upsert: SQLITE_OK, or the result code that failed. The caller
    // holds the lock.
    template <class BindValue>
    int upsert(std::string_view key, DefaultsKind kind, BindValue bindValue);

    SQLiteDefaultsSuite() = default;

    std::filesystem::path file_;
    std::vector<std::filesystem::path> folders_;
    Synchronous synchronous_ = Synchronous::full;
    // One connection per suite; the lock makes it usable from any thread.
    // A thread waits for it as long as the connection waits for another
    // process's write lock (SUITE_BUSY_TIMEOUT).
    mutable SuiteMutex lock_;
    // The connection (null while none could be opened again), under the lock.
    mutable sqlite3* db_ = nullptr;
    mutable sqlite3_stmt* select_ = nullptr;
    mutable sqlite3_stmt* upsert_ = nullptr;
    mutable sqlite3_stmt* delete_ = nullptr;
    // The device and inode of the file the connection has open, and of its
    // -wal and -shm as they were at the path when it was made.
    mutable std::pair<dev_t, ino_t> id_{};
    mutable std::optional<std::pair<dev_t, ino_t>> walId_, shmId_;
    // A step found the connection read-only: the next use drops it.
    mutable bool stale_ = false;

    friend struct Connector;
};

}  // namespace horavo
