#include "platform/defaults/SQLiteDefaultsSuite.h"

#include <fcntl.h>
#include <stdio.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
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

// Why an opening failed: the file or folder and the reason, whether it may
// pass, and whether the file was held past the busy timeout.
struct OpenFailure {
    std::string problem;
    bool passing = true;
    bool busy = false;
};

bool failedAt(OpenFailure& failure, const std::filesystem::path& path, const std::string& reason, bool passing) {
    failure.problem = path.string() + ": " + reason;
    failure.passing = passing;
    return false;
}
bool failedWith(OpenFailure& failure, const std::filesystem::path& path, int error) {
    return failedAt(failure, path, std::strerror(error), !isLastingFileError(error));
}

// mkdir with mode 0700 for every missing component, as the XDG rules ask for
// the data directory; the last one is tightened to 0700 even when it existed.
bool makePrivateDirectory(const std::filesystem::path& dir, OpenFailure& failure) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
        // The component above is a file: name it, not the folder that cannot be made in it.
        if (errno == ENOTDIR) return failedAt(failure, partial.parent_path(), "not a folder", false);
        return failedWith(failure, partial, errno);
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return failedWith(failure, dir, errno);
    if (!S_ISDIR(st.st_mode)) return failedAt(failure, dir, "not a folder", false);
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return failedWith(failure, dir, errno);
    return true;
}

// Creates the main file with mode 0600 when it is missing, else checks and
// mends an existing one by path: no descriptor of ours is ever opened on an
// existing database, since closing it would drop every POSIX lock this
// process holds on the file, those of a SQLite connection open on it
// included. SQLite gives its -wal and -shm files the mode of the main file.
// `st` is left describing the file.
bool preparePrivateFile(const std::filesystem::path& file, struct stat& st, OpenFailure& failure) {
    // A file that goes between the failed create and the lstat is created again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            // This process has no other descriptor of a file it just made, so
            // closing this one drops no lock. The umask may have taken bits off.
            const bool ok = ::fchmod(fd, 0600) == 0 && ::fstat(fd, &st) == 0;
            const int error = errno;
            ::close(fd);
            return ok || failedWith(failure, file, error);
        }
        if (errno != EEXIST) return failedWith(failure, file, errno);
        if (::lstat(file.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            return failedWith(failure, file, errno);
        }
        // The reasons an open with O_NOFOLLOW would have given.
        if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)) {
            return failedWith(failure, file, S_ISLNK(st.st_mode) ? ELOOP : EISDIR);
        }
        if (!S_ISREG(st.st_mode)) return failedAt(failure, file, "not a regular file", false);
        if ((st.st_mode & 0777) != 0600 && ::chmod(file.c_str(), 0600) != 0) return failedWith(failure, file, errno);
        return true;
    }
    return failedAt(failure, file, "removed again each time it was created", true);
}

// Whether this user may read and write the database, from the file system
// (the effective ids, as SQLite's opens use them): the file itself, its -wal
// and -shm when they are there, else the folder SQLite makes them in.
bool checkPermissions(const std::filesystem::path& file, OpenFailure& failure) {
    const auto allowed = [&](const std::filesystem::path& path, int mode) {
        return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
    };
    if (!allowed(file, R_OK | W_OK)) return failedWith(failure, file, errno);
    bool missing = false;
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::filesystem::path companion = file.string() + suffix;
        if (allowed(companion, R_OK | W_OK)) continue;
        if (errno != ENOENT) return failedWith(failure, companion, errno);
        missing = true;
    }
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    if (missing && !allowed(folder, W_OK | X_OK)) return failedWith(failure, folder, errno);
    return true;
}

// SQLite's 16 bytes at the start of every database file.
constexpr char MAGIC[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
// The database header's length, and where page 1's b-tree header starts.
constexpr int DATABASE_HEADER = 100;

// What the file's own bytes say, read through the connection's open file (no
// descriptor of ours, see preparePrivateFile). One rule at every size: an
// empty file is a new database; bytes that do not start with SQLite's
// 100-byte database header (its 16-byte header string first) are no
// database; a file with the header is damaged when the header is not sound
// or the file is shorter than the first page it describes, or that page is
// no table's; else it is a database, and
// whatever failed may pass (a read that failed or came back short looks to
// SQLite like a file that is none). Unread when the bytes could not be read,
// which may pass.
enum class Contents { database, noDatabase, damaged, unread };
struct ContentsFound {
    Contents contents = Contents::unread;
    // What is damaged, for the user.
    const char* damage = "";
};
ContentsFound contentsOf(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods) {
        return {};
    }
    sqlite3_int64 size = 0;
    if (file->pMethods->xFileSize(file, &size) != SQLITE_OK) return {};
    if (size == 0) return {Contents::database};
    unsigned char header[DATABASE_HEADER + 1] = {};
    const int wanted = static_cast<int>(std::min<sqlite3_int64>(size, sizeof header));
    if (file->pMethods->xRead(file, header, wanted, 0) != SQLITE_OK) return {};
    if (size < DATABASE_HEADER || std::memcmp(header, MAGIC, sizeof MAGIC) != 0) return {Contents::noDatabase};
    // The page size: a power of two from 512 to 65536 (1 stands for 65536).
    const unsigned pageSize = header[16] == 0 && header[17] == 1 ? 65536u : (header[16] << 8) | header[17];
    const bool sound = pageSize >= 512 && pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0 &&
                       (header[18] == 1 || header[18] == 2) && (header[19] == 1 || header[19] == 2) &&
                       pageSize - header[20] >= 480 && header[21] == 64 && header[22] == 32 && header[23] == 32;
    if (!sound) return {Contents::damaged, "its header is broken"};
    if (size < static_cast<sqlite3_int64>(pageSize)) return {Contents::damaged, "it is shorter than its first page"};
    // Page 1 holds the schema's table: an interior or a leaf table page.
    if (header[DATABASE_HEADER] != 0x05 && header[DATABASE_HEADER] != 0x0d) {
        return {Contents::damaged, "its first page is no table"};
    }
    return {Contents::database};
}

// Runs one step of the open, tried again while the file is busy until the
// busy timeout is over: making a new file WAL answers SQLITE_BUSY at once to
// every connection but one that change it at the same moment, without
// calling the busy handler.
template <class Step>
int untilNotBusy(Step step, std::chrono::milliseconds wait = SUITE_BUSY_TIMEOUT) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const int rc = step();
        if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) return rc;
        std::this_thread::sleep_for(BUSY_RETRY);
    }
}

using FileId = std::pair<dev_t, ino_t>;
FileId idOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The suites open in this process, by the device and inode of the file their
// connection has open: a file is opened once, and every later open of it
// shares that connection. Each opening, whole, runs under the mutex (an open,
// or a use that opens its path anew), so two threads cannot make two
// connections to one file.
std::mutex openSuitesMutex;
std::map<FileId, std::weak_ptr<SQLiteDefaultsSuite>> openSuites;
// The suites that let their file go and could not open their path again
// yet: keyed by no file (another file may take the number of the one let
// go), found by their path only.
std::vector<std::weak_ptr<SQLiteDefaultsSuite>> reopeningSuites;

// Takes `suite` (or, with none, only the suites gone) out of both tables.
void forget(const SQLiteDefaultsSuite* suite) {
    const auto gone = [&](const std::weak_ptr<SQLiteDefaultsSuite>& entry) {
        return entry.expired() || (suite && entry.lock().get() == suite);
    };
    std::erase_if(openSuites, [&](const auto& entry) { return gone(entry.second); });
    std::erase_if(reopeningSuites, gone);
}

// The files held past the busy timeout by their path, until when an opening
// fails at once, and with which reason; under openSuitesMutex.
struct Held {
    std::chrono::steady_clock::time_point until;
    std::string problem;
};
std::map<std::string, Held> heldFiles;
SQLiteDefaultsSuite::SteadyClock steadyClock = [] { return std::chrono::steady_clock::now(); };

// Closes a connection and its statements. The last connection to a file at
// its path checkpoints it and removes the -wal and -shm at the path by their
// names; `touchNothing` keeps it from both (SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE),
// for a connection whose file or companions are no longer the path's.
void closeConnection(sqlite3* db, std::initializer_list<sqlite3_stmt*> statements, bool touchNothing = false) {
    for (sqlite3_stmt* stmt : statements) sqlite3_finalize(stmt);
    if (db && touchNothing) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(db);
}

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

// Whether the file SQLite has open is still the one at its path, as `id`.
bool stillAtItsPath(sqlite3* db, const std::filesystem::path& file, const FileId& id) {
    int moved = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved) return false;
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && idOf(st) == id;
}

class FileLock final : public DefaultsLock {
public:
    explicit FileLock(int fd) : fd_(fd) {}
    ~FileLock() override { ::close(fd_); }  // closing the last descriptor drops the lock

private:
    int fd_;
};

// Opens the lock file at `path`, creating it when missing: the descriptor, or
// -1 with the reason in `problem`. The file stays: removing a lock file would
// let two holders lock two files.
// `error` is the error number, or -1 for something else than a regular file.
int openLockFile(const std::string& path, std::string* problem, int& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = errno;
        *problem = path + ": " + std::strerror(error);
        return -1;
    }
    // A FIFO or a device in its place would open, and lock nothing that others test.
    if (struct stat st {}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = -1;
        *problem = path + ": not a regular file";
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether `fd` is the file at `path` still, not one removed or replaced.
bool atItsPath(int fd, const std::string& path) {
    struct stat open {}, named {};
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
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

// Takes flock on the lock file at `path` in `mode`, tried again every few
// milliseconds until `wait` is over (flock cannot wait with a bound): the
// descriptor that holds it, or -1, with the reason in `problem` unless the
// lock was only held elsewhere all along (`error` 0 then, else as
// openLockFile's). A lock file no longer at its path once locked (or held)
// is not the path's lock: the path's file is locked.
int lockFileAt(const std::string& path, LockMode mode, std::chrono::milliseconds wait, std::string* problem,
               int& error) {
    error = 0;
    int fd = openLockFile(path, problem, error);
    if (fd < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int replaced = 0;
    for (;;) {
        const int flocked = tryFlock(fd, mode);
        if ((flocked == 0 || flocked == EWOULDBLOCK) && !atItsPath(fd, path)) {
            ::close(fd);
            if (++replaced == 3) {
                error = ENOENT;
                *problem = path + ": removed again each time it was locked";
                return -1;
            }
            fd = openLockFile(path, problem, error);
            if (fd < 0) return -1;
            continue;
        }
        if (flocked == 0) return fd;
        const auto left = deadline - std::chrono::steady_clock::now();
        // Held elsewhere is no problem; anything else is.
        if (flocked != EWOULDBLOCK || left <= std::chrono::steady_clock::duration::zero()) {
            error = flocked == EWOULDBLOCK ? 0 : flocked;
            if (error != 0) *problem = path + ": " + std::strerror(error);
            ::close(fd);
            return -1;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, LOCK_RETRY));
    }
}

// The lock every opening of a path, and every close of a connection to it,
// runs under, beside the named locks.
std::string openLockOf(const std::filesystem::path& file) { return file.string() + "-open.lock"; }

// The device and inode of what is at `path`, none when nothing is there (or
// it cannot be told).
std::optional<FileId> idAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return idOf(st);
}

// Which main file the -wal and -shm at a path were made for, and which those
// two were, as the last opening of the path left them. Kept beside them in
// "<database>-companions": "main", "wal" and "shm", each with a device and
// an inode, or "-" for none. The companions are none while the opening that
// wrote the main file has not connected yet.
struct Companions {
    std::optional<FileId> main;
    // Whether the opening that wrote it connected (or gave up): until then
    // it names no companions ("main" alone), and what is at the path may
    // have been made for that main file by its SQLite.
    bool known = false;
    std::optional<FileId> wal, shm;
    friend bool operator==(const Companions&, const Companions&) = default;
};

std::string companionsRecordOf(const std::filesystem::path& file) { return file.string() + "-companions"; }

// None when the record is missing or is not one.
std::optional<Companions> readCompanions(const std::filesystem::path& file) {
    const int fd = ::open(companionsRecordOf(file).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    char bytes[256] = {};
    const ssize_t size = ::read(fd, bytes, sizeof bytes - 1);
    ::close(fd);
    if (size <= 0) return std::nullopt;
    std::istringstream in(std::string(bytes, static_cast<std::size_t>(size)));
    const auto read = [&](const char* name, std::optional<FileId>& id) {
        std::string word, device;
        if (!(in >> word >> device) || word != name) return false;
        if (device == "-") return true;
        std::istringstream number(device);
        unsigned long long dev = 0, ino = 0;
        if (!(number >> dev) || !number.eof() || !(in >> ino)) return false;
        id = FileId{static_cast<dev_t>(dev), static_cast<ino_t>(ino)};
        return true;
    };
    Companions found;
    if (!read("main", found.main) || !found.main) return std::nullopt;
    if ((in >> std::ws).eof()) return found;
    found.known = true;
    if (!read("wal", found.wal) || !read("shm", found.shm)) return std::nullopt;
    return found;
}

// Replaces the record whole (a new file renamed over it), unless it says
// that already: true, or false with errno set.
bool writeCompanions(const std::filesystem::path& file, const Companions& companions) {
    if (readCompanions(file) == companions) return true;
    std::string text;
    for (auto [name, id] : {std::pair{"main", &companions.main}, {"wal", &companions.wal}, {"shm", &companions.shm}}) {
        if (id != &companions.main && !companions.known) break;
        text += std::string(name) + " " +
                (*id ? std::to_string((*id)->first) + " " + std::to_string((*id)->second) : std::string("-")) + "\n";
    }
    const std::string record = companionsRecordOf(file);
    const std::string written = record + ".new";
    const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = errno;
    ::close(fd);
    if (!whole) {
        ::unlink(written.c_str());
        errno = error ? error : EIO;
        return false;
    }
    return ::rename(written.c_str(), record.c_str()) == 0;
}

// The -wal and -shm at the path now, as the record names them.
Companions companionsAt(const std::filesystem::path& file, const FileId& main) {
    return Companions{main, true, idAt(file.string() + "-wal"), idAt(file.string() + "-shm")};
}

// Whether a connection of another process uses the -shm at `path`: each
// holds a read lock on its byte 128 (SQLite's "dead man switch") for as long
// as it has the -shm open. Asked only of a -shm set aside, which no
// connection of this process has open (closing this descriptor would drop
// that connection's locks on it).
bool inUseElsewhere(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 128;
    probe.l_len = 1;
    const bool used = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return used;
}

// Where the -wal or -shm (`suffix`) made for the main file of inode `ino`
// is set aside, the n-th time (from 1) one of that file is.
std::string asideName(const std::filesystem::path& file, const char* suffix, ino_t ino, int n) {
    return file.string() + suffix + ".aside-" + std::to_string(ino) + "-" + std::to_string(n);
}
constexpr int ASIDE_NAMES = 1000;

}  // namespace

// Opens a suite's connection on the file at its path; the caller holds
// openSuitesMutex, and the suite's lock when others share it.
struct Connector {
    const SQLiteDefaultsSuite& suite;
    OpenFailure& failure;

    // Makes the file and checks it, its companions sorted; `st` describes it.
    bool prepare(struct stat& st) const {
        return preparePrivateFile(suite.file_, st, failure) && sortCompanions(st) &&
               checkPermissions(suite.file_, failure);
    }

    // A -wal or -shm is used only with the main file it was made for. When
    // the record names another main file than the one `st` describes (that
    // one was removed, or another file moved in), what was made for it is
    // set aside; a -wal or -shm the record does not name came with this file
    // (or from another program) and is kept. Then, until the connection is
    // made, the record names this file with no companions: what SQLite
    // makes meanwhile is this file's.
    bool sortCompanions(const struct stat& st) const {
        const FileId main = idOf(st);
        const auto record = readCompanions(suite.file_);
        if (record && record->main == main) return true;
        if (record) {
            const Companions here = companionsAt(suite.file_, main);
            // An opening of that file that never ended may have made them.
            if (!record->known && (here.wal || here.shm)) {
                return failedAt(failure, suite.file_,
                                "the file was replaced or removed while in use, and the -wal and -shm beside it "
                                "cannot be told to be its own; move them away to open it",
                                true);
            }
            std::vector<const char*> aside;
            if (here.wal && here.wal == record->wal) aside.push_back("-wal");
            if (here.shm && here.shm == record->shm) aside.push_back("-shm");
            if (!aside.empty() && !setAside(aside, *record->main)) return false;
        }
        takeBackOrMarkOld(main);
        if (!writeCompanions(suite.file_, Companions{main, false, std::nullopt, std::nullopt})) {
            return failedWith(failure, companionsRecordOf(suite.file_), errno);
        }
        return true;
    }

    // Renames the companions of `suffixes` to "<name>.aside-<inode of the
    // file they were made for>-<n>", with the first n free for both: nothing
    // they hold is lost, and no opening of the path uses them again.
    bool setAside(const std::vector<const char*>& suffixes, const FileId& madeFor) const {
        for (int n = 1; n <= ASIDE_NAMES; ++n) {
            if (std::any_of(suffixes.begin(), suffixes.end(), [&](const char* suffix) {
                    return idAt(asideName(suite.file_, suffix, madeFor.second, n)).has_value();
                })) {
                continue;
            }
            for (const char* suffix : suffixes) {
                const std::string from = suite.file_.string() + suffix;
                if (::rename(from.c_str(), asideName(suite.file_, suffix, madeFor.second, n).c_str()) != 0 &&
                    errno != ENOENT) {
                    return failedWith(failure, from, errno);
                }
            }
            return true;
        }
        return failedAt(failure, suite.file_, "no name is left to set its old -wal and -shm aside under", true);
    }

    // A file back at the path (moved away and back): the -wal and -shm set
    // aside for it that another process still uses are put back, when none
    // are at the path: that process has this very file open, so the inode
    // they are named by is this file's, and every process goes on with one
    // log. Any others set aside for it are marked old (".old" after the
    // name): the file gets companions anew, and a process still on those no
    // longer takes them for the only ones of its file.
    void takeBackOrMarkOld(const FileId& main) const {
        const std::string base = suite.file_.string();
        bool free = !idAt(base + "-wal") && !idAt(base + "-shm");
        for (int n = 1; n <= ASIDE_NAMES; ++n) {
            const std::string wal = asideName(suite.file_, "-wal", main.second, n);
            const std::string shm = asideName(suite.file_, "-shm", main.second, n);
            const bool hasWal = idAt(wal).has_value(), hasShm = idAt(shm).has_value();
            if (!hasWal && !hasShm) return;
            if (free && hasWal && hasShm && inUseElsewhere(shm)) {
                if (::rename(wal.c_str(), (base + "-wal").c_str()) == 0) {
                    if (::rename(shm.c_str(), (base + "-shm").c_str()) == 0) {
                        free = false;
                        continue;
                    }
                    ::rename((base + "-wal").c_str(), wal.c_str());
                }
            }
            for (const std::string& aside : {wal, shm}) {
                if (!idAt(aside)) continue;
                // One marked old before under the same name is kept too.
                std::string old = aside + ".old";
                for (int k = 2; idAt(old) && k <= ASIDE_NAMES; ++k) old = aside + ".old-" + std::to_string(k);
                ::rename(aside.c_str(), old.c_str());
            }
        }
    }

    // The record names what is at the path once SQLite has opened (or let
    // go) the file `st` describes; what it made there is that file's. False
    // with errno set when it cannot be written.
    bool record(const struct stat& st) const { return writeCompanions(suite.file_, companionsAt(suite.file_, idOf(st))); }

    // Connects to the file `st` describes, made and checked by prepare(),
    // waiting for a busy file at most `wait`. False when it failed, or when
    // the file at the path is no longer that one (`replaced`, the failure
    // not set).
    bool connect(const struct stat& st, std::chrono::milliseconds wait, bool& replaced) const {
        sqlite3* db = nullptr;
        sqlite3_stmt* statements[3] = {};
        const auto failedStep = [&](int rc) {
            const ContentsFound found = contentsOf(db);
            const std::string said = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
            switch (found.contents) {
                case Contents::noDatabase: failedAt(failure, suite.file_, "file is not a database", false); break;
                case Contents::damaged:
                    failedAt(failure, suite.file_,
                             std::string("a damaged database (") + found.damage +
                                 "); move it away or remove it to start afresh",
                             false);
                    break;
                default:
                    failedAt(failure, suite.file_, said, true);
                    failure.busy = (rc & 0xff) == SQLITE_BUSY;
                    break;
            }
            closeConnection(db, {statements[0], statements[1], statements[2]});
            record(st);
            return false;
        };
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
        if (const int rc = sqlite3_open_v2(suite.file_.c_str(), &db, flags, nullptr); rc != SQLITE_OK) {
            return failedStep(rc);
        }
        // SQLite opens a file it could not open for writing for reading
        // only; such a connection would store nothing.
        const auto readOnly = [&] {
            if (sqlite3_db_readonly(db, "main") != 1) return false;
            failedStep(SQLITE_READONLY);
            failedAt(failure, suite.file_, "could be opened for reading only", true);
            return true;
        };
        if (readOnly()) return false;
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, static_cast<int>(wait.count()));
        // WAL lets readers and one writer of several processes proceed together.
        // A failure here (a file that is no database, for one) fails the open.
        // FULL syncs the log at each commit, so a power cut loses no commit.
        const char* sync =
            suite.synchronous_ == SQLiteDefaultsSuite::Synchronous::full ? "PRAGMA synchronous=FULL"
                                                                         : "PRAGMA synchronous=NORMAL";
        for (const char* sql : {"PRAGMA journal_mode=WAL", sync, SCHEMA}) {
            if (const int rc = untilNotBusy([&] { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }, wait);
                rc != SQLITE_OK) {
                return failedStep(rc);
            }
        }
        int index = 0;
        for (const char* sql : {SELECT_SQL, UPSERT_SQL, DELETE_SQL}) {
            sqlite3_stmt** stmt = &statements[index++];
            if (const int rc = untilNotBusy(
                    [&] { return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr); }, wait);
                rc != SQLITE_OK) {
                return failedStep(rc);
            }
        }
        if (readOnly()) return false;
        // SQLite opens a -wal or -shm it could not open for writing for
        // reading only too, and then refuses every write; a checkpoint,
        // which never waits, refuses at once. Busy: another is making one.
        if (const int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            (rc & 0xff) == SQLITE_READONLY) {
            failedStep(rc);
            failedAt(failure, suite.file_, "could be opened for reading only", true);
            return false;
        }
        // Another file may have taken the path while SQLite opened it.
        if (!stillAtItsPath(db, suite.file_, idOf(st))) {
            closeConnection(db, {statements[0], statements[1], statements[2]});
            record(st);
            replaced = true;
            return false;
        }
        // A record left naming other companions would let a file that
        // replaces this one take these for its own.
        const Companions made = companionsAt(suite.file_, idOf(st));
        if (!writeCompanions(suite.file_, made)) {
            const int error = errno;
            closeConnection(db, {statements[0], statements[1], statements[2]});
            return failedWith(failure, companionsRecordOf(suite.file_), error);
        }
        suite.walId_ = made.wal;
        suite.shmId_ = made.shm;
        sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
        suite.db_ = db;
        suite.select_ = statements[0];
        suite.upsert_ = statements[1];
        suite.delete_ = statements[2];
        suite.id_ = idOf(st);
        suite.stale_ = false;
        return true;
    }

    // Lets go of the suite's connection, when it has one, and opens the path
    // anew: the folders, then under the path's lock prepare() and connect(),
    // again while another file takes the path each time. In the busy timeout
    // after an opening that found the file (or the lock) held, both are
    // tried without waiting, and while one is still held the opening fails
    // at once with that opening's reason.
    bool open() const {
        const std::string path = suite.file_.string();
        auto held = heldFiles.find(path);
        if (held != heldFiles.end() && steadyClock() >= held->second.until) {
            heldFiles.erase(held);
            held = heldFiles.end();
        }
        const bool stillHeld = held != heldFiles.end();
        if (openLocked(stillHeld ? std::chrono::milliseconds(0) : SUITE_BUSY_TIMEOUT)) {
            if (stillHeld) heldFiles.erase(held);
            return true;
        }
        if (stillHeld && failure.busy) failure.problem = held->second.problem;
        else if (failure.busy) heldFiles[path] = Held{steadyClock() + SUITE_BUSY_TIMEOUT, failure.problem};
        return false;
    }

    bool openLocked(std::chrono::milliseconds wait) const {
        for (const auto& folder : suite.folders_) {
            if (!makePrivateDirectory(folder, failure)) {
                suite.drop(false);
                return false;
            }
        }
        std::string problem;
        int error = 0;
        const int fd = lockFileAt(openLockOf(suite.file_), LockMode::exclusive, wait, &problem, error);
        if (fd < 0) {
            suite.drop(false);
            if (error != 0) {
                failure.problem = std::move(problem);
                failure.passing = error > 0 && !isLastingFileError(error);
                return false;
            }
            failedAt(failure, suite.file_, SUITE_BUSY_PROBLEM, true);
            failure.busy = true;
            return false;
        }
        const FileLock pathLock(fd);
        suite.drop(true);
        for (int attempt = 0; attempt < 3; ++attempt) {
            struct stat st {};
            if (!prepare(st)) return false;
            bool replaced = false;
            if (connect(st, wait, replaced)) return true;
            if (!replaced) return false;
        }
        return failedAt(failure, suite.file_, "replaced again each time it was opened", true);
    }
};

bool isLastingFileError(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case ENOTDIR:
        case EISDIR:
        case ELOOP:
        case ENAMETOOLONG:
        case EROFS: return true;
        default: return false;
    }
}

void SQLiteDefaultsSuite::useClock(SteadyClock clock) {
    std::lock_guard guard(openSuitesMutex);
    steadyClock = std::move(clock);
}

std::shared_ptr<SQLiteDefaultsSuite> SQLiteDefaultsSuite::open(const std::filesystem::path& file, std::string* problem,
                                                               Synchronous synchronous, bool* passing) {
    SuiteOpening result = opening(file, synchronous);
    if (problem) *problem = std::move(result.problem);
    if (passing) *passing = result.passing;
    return std::static_pointer_cast<SQLiteDefaultsSuite>(std::move(result.suite));
}

SuiteOpening SQLiteDefaultsSuite::opening(const std::filesystem::path& file, Synchronous synchronous,
                                          std::vector<std::filesystem::path> folders) {
    std::shared_ptr<SQLiteDefaultsSuite> suite(new SQLiteDefaultsSuite());
    suite->file_ = file;
    suite->folders_ = std::move(folders);
    suite->synchronous_ = synchronous;
    OpenFailure failure;
    const Connector connector{*suite, failure};
    const auto failed = [&] { return SuiteOpening{nullptr, failure.problem, failure.passing, failure.busy}; };
    std::lock_guard guard(openSuitesMutex);
    forget(nullptr);
    // The suite open on the file at the path, when there is one, is handed
    // back: either one that has this file open, or one of this path that
    // has not yet seen that another file took it, and opens it at its next use.
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
        if (auto it = openSuites.find(idOf(st)); it != openSuites.end()) {
            if (auto open = it->second.lock()) return SuiteOpening{std::move(open), {}, false, false};
        }
    }
    for (const auto& [id, entry] : openSuites) {
        if (auto open = entry.lock(); open && open->file_ == file) return SuiteOpening{std::move(open), {}, false, false};
    }
    for (const auto& entry : reopeningSuites) {
        if (auto open = entry.lock(); open && open->file_ == file) return SuiteOpening{std::move(open), {}, false, false};
    }
    if (!connector.open()) return failed();
    if (auto it = openSuites.find(suite->id_); it != openSuites.end()) {
        // A path of another spelling made the same file in the meantime.
        if (auto open = it->second.lock()) return SuiteOpening{std::move(open), {}, false, false};
    }
    openSuites[suite->id_] = suite;
    return SuiteOpening{std::move(suite), {}, false, false};
}

SQLiteDefaultsSuite::~SQLiteDefaultsSuite() {
    // Without waiting for the path's lock: an opening under way there makes
    // this close one that touches nothing.
    std::string problem;
    int error = 0;
    const int fd = db_ ? lockFileAt(openLockOf(file_), LockMode::exclusive, std::chrono::milliseconds(0), &problem, error)
                       : -1;
    drop(fd >= 0);
    if (fd >= 0) ::close(fd);
}

void SQLiteDefaultsSuite::drop(bool pathLocked) const {
    bool touchNothing = true;
    if (db_ && pathLocked) {
        struct stat st {};
        const bool fileHere = ::stat(file_.c_str(), &st) == 0 && idOf(st) == id_;
        const Companions here = companionsAt(file_, id_);
        const bool companionsHere = walId_ && shmId_ && here.wal == walId_ && here.shm == shmId_;
        // Its own -wal and -shm still at the path while its file left it, or
        // set aside for its file and not marked old (wherever the file is
        // now): no opening has made others for that file since, so its log
        // goes into it through the connection's descriptors. A file moved
        // away keeps its last changes, and one moved back has them.
        bool setAsideOwn = false;
        for (int n = 1; !companionsHere && !setAsideOwn && walId_ && shmId_ && n <= ASIDE_NAMES; ++n) {
            const auto wal = idAt(asideName(file_, "-wal", id_.second, n));
            const auto shm = idAt(asideName(file_, "-shm", id_.second, n));
            if (!wal && !shm) break;
            setAsideOwn = wal == walId_ && shm == shmId_;
        }
        if ((!fileHere && companionsHere) || setAsideOwn) {
            sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        touchNothing = !fileHere || !companionsHere;
    }
    closeConnection(db_, {select_, upsert_, delete_}, touchNothing);
    db_ = nullptr;
    select_ = upsert_ = delete_ = nullptr;
    walId_.reset();
    shmId_.reset();
}

bool SQLiteDefaultsSuite::stillHere() const {
    struct stat st {};
    // A path that cannot be looked at now (no permission for a folder) is
    // taken to name the file still: only one gone or another in its place
    // lets the connection go.
    const auto named = [&](const std::string& path, const FileId& id) {
        return ::stat(path.c_str(), &st) == 0 ? idOf(st) == id : errno != ENOENT && errno != ENOTDIR;
    };
    return named(file_.string(), id_) && (!shmId_ || named(file_.string() + "-shm", *shmId_));
}

int SQLiteDefaultsSuite::noted(int rc) const {
    if ((rc & 0xff) == SQLITE_READONLY) stale_ = true;
    return rc;
}

bool SQLiteDefaultsSuite::follow(std::string& problem) const {
    if (db_ && !stale_ && stillHere()) return true;
    OpenFailure failure;
    std::lock_guard guard(openSuitesMutex);
    // Keyed by no file now: with the file's last descriptor closed, another
    // file may take its number, and an opening of that file must not get
    // this suite.
    forget(this);
    auto self = std::const_pointer_cast<SQLiteDefaultsSuite>(shared_from_this());
    if (!Connector{*this, failure}.open()) {
        reopeningSuites.push_back(std::move(self));
        problem = std::move(failure.problem);
        return false;
    }
    openSuites.try_emplace(id_, std::move(self));
    return true;
}

DefaultsRead SQLiteDefaultsSuite::read(std::string_view key) const {
    const auto hold = lock_.enter();
    if (!hold) return {std::nullopt, hold.problem()};
    DefaultsRead found;
    if (!follow(found.failure)) return found;
    // A read waits for a busy file as the open does: one at the same moment
    // as another process's first use of a new file can be answered busy at once.
    if (const int rc = untilNotBusy([&] { return noted(readLocked(key, found.value)); }); rc != SQLITE_OK) {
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
    std::string problem;
    return hold && follow(problem) && noted(writeLocked(key, value)) == SQLITE_OK;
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
    std::string problem;
    return hold && follow(problem) &&
           noted(upsert(key, DefaultsKind::data, [&](sqlite3_stmt* stmt) { return bindBlob(stmt, bytes); })) ==
               SQLITE_OK;
}

bool SQLiteDefaultsSuite::readModifyWrite(std::string_view key, const Change& change, std::string* problem) {
    const auto hold = lock_.enter();
    if (!hold) {
        *problem = hold.problem();
        return false;
    }
    if (!follow(*problem)) return false;
    auto failed = [&](int rc) {
        *problem = sqlite3_errstr(noted(rc));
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


std::unique_ptr<DefaultsLock> SQLiteDefaultsSuite::takeLock(std::string_view name, std::string* problem) {
    return waitForLock(name, LockMode::exclusive, std::chrono::milliseconds(0), problem);
}

std::unique_ptr<DefaultsLock> SQLiteDefaultsSuite::waitForLock(std::string_view name, LockMode mode,
                                                               std::chrono::milliseconds wait, std::string* problem) {
    // The lock file is beside the file at the path: a suite whose file was
    // removed, with its folder, opens it anew (and makes the folder again).
    {
        const auto hold = lock_.enter();
        if (!hold) {
            *problem = hold.problem();
            return nullptr;
        }
        if (!follow(*problem)) return nullptr;
    }
    int error = 0;
    const int fd = lockFileAt(file_.string() + "." + std::string(name) + ".lock", mode, wait, problem, error);
    return fd < 0 ? nullptr : std::make_unique<FileLock>(fd);
}

bool SQLiteDefaultsSuite::erase(std::string_view key) {
    const auto hold = lock_.enter();
    std::string problem;
    if (!hold || !follow(problem)) return false;
    StatementUse use{delete_};
    if (bindKey(delete_, key) != SQLITE_OK) return false;
    return noted(sqlite3_step(delete_)) == SQLITE_DONE;
}

}  // namespace horavo
