#include "platform/defaults/SQLiteDefaultsSuite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace horavo {

namespace {

// Another process's write lock is waited for as long as another thread's hold
// of the connection.
constexpr int BUSY_TIMEOUT_MS = static_cast<int>(SUITE_BUSY_TIMEOUT.count());
// How often a wait for a named lock held elsewhere tries again.
constexpr std::chrono::milliseconds LOCK_RETRY{15};
// How often a step that found the file busy without waiting tries again.
constexpr std::chrono::milliseconds BUSY_RETRY{10};

// Keys and values are bound as parameters, never spliced into SQL. The value
// column has no declared type, so SQLite stores each value as it is bound.
constexpr const char* SCHEMA =
    "CREATE TABLE IF NOT EXISTS suite_values ("
    " key TEXT PRIMARY KEY NOT NULL,"
    " kind INTEGER NOT NULL,"
    " value"
    ") WITHOUT ROWID";
constexpr const char* SELECT_SQL = "SELECT kind, value FROM suite_values WHERE key = ?1";
constexpr const char* UPSERT_SQL =
    "INSERT INTO suite_values (key, kind, value) VALUES (?1, ?2, ?3)"
    " ON CONFLICT(key) DO UPDATE SET kind = excluded.kind, value = excluded.value";
constexpr const char* DELETE_SQL = "DELETE FROM suite_values WHERE key = ?1";

// Resets and clears a statement when a use ends, so that no read transaction
// stays open (an open one would pin an old snapshot of the database).
struct StatementUse {
    sqlite3_stmt* stmt;
    ~StatementUse() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

int bindKey(sqlite3_stmt* stmt, std::string_view key) {
    return sqlite3_bind_text64(stmt, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The value stays alive through the step and StatementUse clears the
// bindings after it, so SQLite may read it in place (SQLITE_STATIC) instead
// of taking a copy of its own first.
int bindBlob(sqlite3_stmt* stmt, std::string_view bytes) {
    // A null pointer would store SQL NULL; an empty blob needs a real one.
    static const char empty = 0;
    return sqlite3_bind_blob64(stmt, 3, bytes.empty() ? &empty : bytes.data(), bytes.size(), SQLITE_STATIC);
}

// Creates the main file with mode 0600 when it is missing, else checks and
// mends an existing one by path: no descriptor of ours is ever opened on an
// existing database, since closing it would drop every POSIX lock this
// process holds on the file, those of a SQLite connection open on it
// included. SQLite gives its -wal and -shm files the mode of the main file.
// `st` is left describing the file; the reason is left in `problem` when it
// fails, and whether it may pass in `passing`.
bool preparePrivateFile(const std::filesystem::path& file, struct stat& st, std::string& problem, bool& passing) {
    const auto failedWith = [&](int error) {
        problem = std::strerror(error);
        passing = !isLastingFileError(error);
        return false;
    };
    // A file that goes between the failed create and the lstat is created again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            // This process has no other descriptor of a file it just made, so
            // closing this one drops no lock. The umask may have taken bits off.
            const bool ok = ::fchmod(fd, 0600) == 0 && ::fstat(fd, &st) == 0;
            const int error = errno;
            ::close(fd);
            return ok || failedWith(error);
        }
        if (errno != EEXIST) return failedWith(errno);
        if (::lstat(file.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            return failedWith(errno);
        }
        // The reasons an open with O_NOFOLLOW would have given.
        if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)) return failedWith(S_ISLNK(st.st_mode) ? ELOOP : EISDIR);
        if (!S_ISREG(st.st_mode)) {
            problem = "not a regular file";
            passing = false;
            return false;
        }
        if ((st.st_mode & 0777) != 0600 && ::chmod(file.c_str(), 0600) != 0) return failedWith(errno);
        return true;
    }
    problem = "removed again each time it was created";
    passing = true;
    return false;
}

// What the file's own first bytes say, read through the connection's open
// file (no descriptor of ours, see preparePrivateFile): whether they are
// SQLite's 16-byte header. Unread when they could not be read whole, which
// may pass.
enum class Header { database, noDatabase, unread };
Header headerOf(sqlite3* db) {
    static constexpr char MAGIC[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    // SQLite's smallest page: no database file is shorter, but for an empty
    // one (whose first page may still be in the log).
    static constexpr sqlite3_int64 SMALLEST_PAGE = 512;
    sqlite3_file* file = nullptr;
    if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods) {
        return Header::unread;
    }
    sqlite3_int64 size = 0;
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK) return Header::unread;
    if (size == 0) return Header::database;
    if (size < SMALLEST_PAGE) return Header::noDatabase;
    char bytes[sizeof MAGIC] = {};
    if (file->pMethods->xRead(file, bytes, sizeof bytes, 0) != SQLITE_OK) return Header::unread;
    return std::memcmp(bytes, MAGIC, sizeof MAGIC) == 0 ? Header::database : Header::noDatabase;
}

// Whether a failed SQLite step of the open is one every process meets alike:
// a file that is no database by its own first bytes, or a file SQLite may not
// open for a lasting reason. An I/O error, memory that ran out, a busy file,
// a malformed page (what SQLite makes of a read that failed with EIO), a
// file of a whole page or more with SQLite's header that SQLite still calls
// no database (a read of its first page that came back short) may all pass.
bool lastingOpenFailure(sqlite3* db, int rc) {
    switch (rc & 0xff) {
        case SQLITE_NOTADB: return headerOf(db) == Header::noDatabase;
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH: return db && isLastingFileError(sqlite3_system_errno(db));
        default: return false;
    }
}

// Runs one step of the open, tried again while the file is busy until the
// busy timeout is over: making a new file WAL answers SQLITE_BUSY at once to
// every connection but one that change it at the same moment, without
// calling the busy handler.
template <class Step>
int untilNotBusy(Step step) {
    const auto deadline = std::chrono::steady_clock::now() + SUITE_BUSY_TIMEOUT;
    for (;;) {
        const int rc = step();
        if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) return rc;
        std::this_thread::sleep_for(BUSY_RETRY);
    }
}

// The suites open in this process, by the device and inode of their file:
// a file is opened once, and every later open of it shares that connection.
// Each open, whole, runs under the mutex, so two threads opening one file
// cannot make two connections.
std::mutex openSuitesMutex;
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<SQLiteDefaultsSuite>> openSuites;

// A write transaction that ends with the scope: whatever is still open then
// (a failed write or commit, a change that threw) is rolled back, so the
// connection never keeps the file's write lock.
class WriteTransaction {
public:
    explicit WriteTransaction(sqlite3* db)
        // The busy timeout also covers waiting for another writer here.
        : db_(db), began_(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr)) {}
    ~WriteTransaction() {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    // SQLITE_OK, or the result code of the BEGIN that failed.
    int began() const { return began_; }
    int commit() { return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }

private:
    sqlite3* db_;
    int began_;
};

}  // namespace

bool isLastingFileError(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case ENOENT:
        case ENOTDIR:
        case EISDIR:
        case ELOOP:
        case ENAMETOOLONG:
        case EROFS: return true;
        default: return false;
    }
}

std::shared_ptr<SQLiteDefaultsSuite> SQLiteDefaultsSuite::open(const std::filesystem::path& file, std::string* problem,
                                                               Synchronous synchronous, bool* passing) {
    std::string reason;
    bool mayPass = true;
    const auto said = [&]() -> std::shared_ptr<SQLiteDefaultsSuite> {
        if (problem) *problem = file.string() + ": " + reason;
        if (passing) *passing = mayPass;
        return nullptr;
    };
    // A step that failed: SQLite's message for the code it gave.
    const auto failedStep = [&](sqlite3* db, int rc) {
        reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        mayPass = !lastingOpenFailure(db, rc);
        return said();
    };
    std::lock_guard guard(openSuitesMutex);
    struct stat st {};
    if (!preparePrivateFile(file, st, reason, mayPass)) return said();
    std::erase_if(openSuites, [](const auto& entry) { return entry.second.expired(); });
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (auto it = openSuites.find(id); it != openSuites.end()) {
        if (auto suite = it->second.lock()) return suite;
    }
    std::shared_ptr<SQLiteDefaultsSuite> suite(new SQLiteDefaultsSuite());
    suite->file_ = file;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (const int rc = sqlite3_open_v2(file.c_str(), &suite->db_, flags, nullptr); rc != SQLITE_OK) {
        return failedStep(suite->db_, rc);
    }
    sqlite3_extended_result_codes(suite->db_, 1);
    sqlite3_busy_timeout(suite->db_, BUSY_TIMEOUT_MS);
    // WAL lets readers and one writer of several processes proceed together.
    // A failure here (a file that is no database, for one) fails the open.
    // FULL syncs the log at each commit, so a power cut loses no commit.
    const char* sync = synchronous == Synchronous::full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL";
    for (const char* sql : {"PRAGMA journal_mode=WAL", sync, SCHEMA}) {
        if (const int rc = untilNotBusy([&] { return sqlite3_exec(suite->db_, sql, nullptr, nullptr, nullptr); });
            rc != SQLITE_OK) {
            return failedStep(suite->db_, rc);
        }
    }
    for (auto [sql, stmt] : {std::pair{SELECT_SQL, &suite->select_}, std::pair{UPSERT_SQL, &suite->upsert_},
                             std::pair{DELETE_SQL, &suite->delete_}}) {
        if (const int rc = untilNotBusy([&, sql = sql, stmt = stmt] {
                return sqlite3_prepare_v3(suite->db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr);
            });
            rc != SQLITE_OK) {
            return failedStep(suite->db_, rc);
        }
    }
    openSuites[id] = suite;
    return suite;
}

SQLiteDefaultsSuite::~SQLiteDefaultsSuite() {
    sqlite3_finalize(select_);
    sqlite3_finalize(upsert_);
    sqlite3_finalize(delete_);
    sqlite3_close_v2(db_);
}

DefaultsRead SQLiteDefaultsSuite::read(std::string_view key) const {
    const auto hold = lock_.enter();
    if (!hold) return {std::nullopt, hold.problem()};
    DefaultsRead found;
    // A read waits for a busy file as the open does: one at the same moment
    // as another process's first use of a new file can be answered busy at once.
    if (const int rc = untilNotBusy([&] { return readLocked(key, found.value); }); rc != SQLITE_OK) {
        found.failure = sqlite3_errstr(rc);
    }
    return found;
}

int SQLiteDefaultsSuite::readLocked(std::string_view key, std::optional<DefaultsValue>& value) const {
    value.reset();
    StatementUse use{select_};
    if (const int rc = bindKey(select_, key); rc != SQLITE_OK) return rc;
    const int rc = sqlite3_step(select_);
    if (rc == SQLITE_DONE) return SQLITE_OK;
    if (rc != SQLITE_ROW) return rc;
    // A null pointer is an empty value, or memory that ran out: the error code tells.
    const auto outOfMemory = [&] { return sqlite3_errcode(db_) == SQLITE_NOMEM ? SQLITE_NOMEM : SQLITE_OK; };
    // Another process may have written anything into the file: a row whose
    // stored type does not match its kind reads as no value.
    const auto kind = sqlite3_column_int64(select_, 0);
    const int type = sqlite3_column_type(select_, 1);
    switch (kind) {
        case static_cast<int>(DefaultsKind::data): {
            if (type != SQLITE_BLOB) return SQLITE_OK;
            const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(select_, 1));
            const int size = sqlite3_column_bytes(select_, 1);
            if (bytes == nullptr) {
                if (const int failed = outOfMemory(); failed != SQLITE_OK) return failed;
                value = DefaultsValue(DefaultsData{});
            } else {
                value = DefaultsValue(DefaultsData(bytes, bytes + size));
            }
            return SQLITE_OK;
        }
        case static_cast<int>(DefaultsKind::text): {
            if (type != SQLITE_TEXT) return SQLITE_OK;
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select_, 1));
            const int size = sqlite3_column_bytes(select_, 1);
            if (text == nullptr) {
                if (const int failed = outOfMemory(); failed != SQLITE_OK) return failed;
                value = DefaultsValue(std::string());
            } else {
                value = DefaultsValue(std::string(text, static_cast<std::size_t>(size)));
            }
            return SQLITE_OK;
        }
        case static_cast<int>(DefaultsKind::integer):
            if (type == SQLITE_INTEGER) value = DefaultsValue(static_cast<std::int64_t>(sqlite3_column_int64(select_, 1)));
            return SQLITE_OK;
        case static_cast<int>(DefaultsKind::real):
            if (type == SQLITE_FLOAT) value = DefaultsValue(sqlite3_column_double(select_, 1));
            return SQLITE_OK;
        case static_cast<int>(DefaultsKind::flag): {
            if (type != SQLITE_INTEGER) return SQLITE_OK;
            const auto flag = sqlite3_column_int64(select_, 1);
            if (flag == 0 || flag == 1) value = DefaultsValue(flag == 1);
            return SQLITE_OK;
        }
        default:
            return SQLITE_OK;
    }
}

template <class BindValue>
int SQLiteDefaultsSuite::upsert(std::string_view key, DefaultsKind kind, BindValue bindValue) {
    StatementUse use{upsert_};
    if (int rc = bindKey(upsert_, key); rc != SQLITE_OK) return rc;
    if (int rc = sqlite3_bind_int(upsert_, 2, static_cast<int>(kind)); rc != SQLITE_OK) return rc;
    if (int rc = bindValue(upsert_); rc != SQLITE_OK) return rc;
    const int rc = sqlite3_step(upsert_);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

bool SQLiteDefaultsSuite::write(std::string_view key, const DefaultsValue& value) {
    const auto hold = lock_.enter();
    return hold && writeLocked(key, value) == SQLITE_OK;
}

int SQLiteDefaultsSuite::writeLocked(std::string_view key, const DefaultsValue& value) {
    switch (kindOf(value)) {
        case DefaultsKind::data: {
            const auto& bytes = std::get<DefaultsData>(value);
            return upsert(key, DefaultsKind::data, [&](sqlite3_stmt* stmt) {
                return bindBlob(stmt, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            });
        }
        case DefaultsKind::text: {
            const auto& text = std::get<std::string>(value);
            return upsert(key, DefaultsKind::text, [&](sqlite3_stmt* stmt) {
                return sqlite3_bind_text64(stmt, 3, text.c_str(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
            });
        }
        case DefaultsKind::integer:
            return upsert(key, DefaultsKind::integer,
                          [&](sqlite3_stmt* stmt) { return sqlite3_bind_int64(stmt, 3, std::get<std::int64_t>(value)); });
        case DefaultsKind::real:
            return upsert(key, DefaultsKind::real,
                          [&](sqlite3_stmt* stmt) { return sqlite3_bind_double(stmt, 3, std::get<double>(value)); });
        case DefaultsKind::flag:
            return upsert(key, DefaultsKind::flag,
                          [&](sqlite3_stmt* stmt) { return sqlite3_bind_int(stmt, 3, std::get<bool>(value) ? 1 : 0); });
    }
    return SQLITE_MISUSE;
}

bool SQLiteDefaultsSuite::writeData(std::string_view key, std::string_view bytes) {
    const auto hold = lock_.enter();
    return hold && upsert(key, DefaultsKind::data, [&](sqlite3_stmt* stmt) { return bindBlob(stmt, bytes); }) == SQLITE_OK;
}

bool SQLiteDefaultsSuite::readModifyWrite(std::string_view key, const Change& change, std::string* problem) {
    const auto hold = lock_.enter();
    if (!hold) {
        *problem = hold.problem();
        return false;
    }
    auto failed = [&](int rc) {
        *problem = sqlite3_errstr(rc);
        return false;
    };
    WriteTransaction transaction(db_);
    if (const int rc = transaction.began(); rc != SQLITE_OK) return failed(rc);
    std::optional<DefaultsValue> stored;
    if (const int rc = readLocked(key, stored); rc != SQLITE_OK) return failed(rc);
    auto next = change(std::move(stored));
    if (next) {
        if (const double* number = std::get_if<double>(&*next); number && std::isnan(*number)) {
            *problem = DEFAULTS_NAN_PROBLEM;
            return false;
        }
        if (const int rc = writeLocked(key, *next); rc != SQLITE_OK) return failed(rc);
    }
    if (const int rc = transaction.commit(); rc != SQLITE_OK) return failed(rc);
    return true;
}

namespace {

class FileLock final : public DefaultsLock {
public:
    explicit FileLock(int fd) : fd_(fd) {}
    ~FileLock() override { ::close(fd_); }  // closing the last descriptor drops the lock

private:
    int fd_;
};

// Opens the lock file of `name` beside the database `file`, creating it when
// missing: the descriptor, or -1 with the reason in `problem`. The file stays:
// removing a lock file would let two holders lock two files.
int openLockFile(const std::filesystem::path& file, std::string_view name, std::string& path, std::string* problem) {
    path = file.string() + "." + std::string(name) + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *problem = path + ": " + std::strerror(errno);
        return -1;
    }
    // A FIFO or a device in its place would open, and lock nothing that others test.
    if (struct stat st {}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *problem = path + ": not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
}

// Tries flock on `fd` once, never waiting: 0, or the error number (EWOULDBLOCK
// while another open file of the lock holds it).
int tryFlock(int fd, LockMode mode) {
    const int operation = (mode == LockMode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    for (;;) {
        if (::flock(fd, operation) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

}  // namespace

std::unique_ptr<DefaultsLock> SQLiteDefaultsSuite::takeLock(std::string_view name, std::string* problem) {
    return waitForLock(name, LockMode::exclusive, std::chrono::milliseconds(0), problem);
}

std::unique_ptr<DefaultsLock> SQLiteDefaultsSuite::waitForLock(std::string_view name, LockMode mode,
                                                               std::chrono::milliseconds wait, std::string* problem) {
    std::string path;
    const int fd = openLockFile(file_, name, path, problem);
    if (fd < 0) return nullptr;
    // flock cannot wait with a bound: it is tried again until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const int error = tryFlock(fd, mode);
        if (error == 0) return std::make_unique<FileLock>(fd);
        const auto left = deadline - std::chrono::steady_clock::now();
        // Held elsewhere is no problem; anything else is.
        if (error != EWOULDBLOCK || left <= std::chrono::steady_clock::duration::zero()) {
            if (error != EWOULDBLOCK) *problem = path + ": " + std::strerror(error);
            ::close(fd);
            return nullptr;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, LOCK_RETRY));
    }
}

bool SQLiteDefaultsSuite::erase(std::string_view key) {
    const auto hold = lock_.enter();
    if (!hold) return false;
    StatementUse use{delete_};
    if (bindKey(delete_, key) != SQLITE_OK) return false;
    return sqlite3_step(delete_) == SQLITE_DONE;
}

}  // namespace horavo
