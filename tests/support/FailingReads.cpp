/*
 * Puts a layer between SQLite and its default file layer that fails one chosen read and hands the
 * other calls on. install() fills the method tables and registers the layer; from then on xOpen
 * pairs each file SQLite opens through it with the default layer's own file and keeps its path.
 * arm() stores a path, a result code and a moment, xShmLock follows the write lock for the moment
 * that depends on it, and xRead checks all of this, fails the matching read and disarms itself.
 * The armed state and the counts are shared by all connections and guarded by one mutex.
 */
#include "tests/support/FailingReads.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace horavo::test {

namespace {

// WAL's write lock is the first lock of the shared-memory file.
constexpr int WAL_WRITE_LOCK = 0;

// What is armed; guarded by `mutex`, since the server thread of a test may
// arm it while the engine's thread reads.
std::mutex mutex;
std::string target;
// SQLITE_OK means that nothing is armed; failsNow tests this first, so the other armed values may
// be stale then.
int code = SQLITE_OK;
FailingReads::When when = FailingReads::When::next;
// Whether the write lock was taken since arm() and is still held.
bool writeLockSeen = false;
// Both counts run on from install(); arm() and disarm() leave them alone.
int failed = 0;
int slept = 0;

sqlite3_vfs* inner = nullptr;
sqlite3_vfs layer{};
sqlite3_io_methods methods{};

// SQLite knows a file only by its sqlite3_file, so base has to stay the first member for the cast
// in wrapped() to hold.
struct File {
    sqlite3_file base;
    sqlite3_file* real;
    std::string* path;  // as canonical as it can be made, "" for a temporary file
};
// The real file follows the layer's, aligned as SQLite aligns its own.
constexpr int REAL_OFFSET = static_cast<int>((sizeof(File) + 7) / 8 * 8);

// Resolves links in the directory only, so the file itself need not exist yet, as a log may not
// when it is armed. With /tmp/link leading to /tmp/real, /tmp/link/a.db becomes /tmp/real/a.db.
// When the directory cannot be resolved, the path stays as given.
std::string canonicalPath(const std::filesystem::path& file) {
    std::error_code error;
    const auto dir = std::filesystem::canonical(file.parent_path(), error);
    return (error ? file.parent_path() : dir) / file.filename();
}

File& wrapped(sqlite3_file* file) { return *reinterpret_cast<File*>(file); }

// SQLite reads the 100 bytes of a database's header on their own before
// its first page.
constexpr int HEADER_BYTES = 100;

// Whether this read is the one to fail; the caller holds `mutex`.
bool failsNow(const std::string& path, int amount, sqlite3_int64 offset) {
    if (code == SQLITE_OK || path != target) return false;
    switch (when) {
        case FailingReads::When::next: return true;
        case FailingReads::When::inWriteTransaction: return writeLockSeen;
        // A read of 100 bytes at offset 0 is the header and passes; one of 4096 bytes at offset 0
        // is the page and fails.
        case FailingReads::When::firstPage: return offset == 0 && amount > HEADER_BYTES;
    }
    return false;
}

int xRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    {
        // The lock ends with this block, so a slow real read does not hold up other threads that
        // arm or read.
        std::lock_guard guard(mutex);
        if (failsNow(*wrapped(file).path, amount, offset)) {
            const int rc = code;
            // Disarms before returning, so a retry of the same read reaches the real file.
            code = SQLITE_OK;
            ++failed;
            // A read that came back short, with nothing: the layer fills the
            // buffer with zeros, as SQLite asks of it.
            if (rc == SQLITE_IOERR_SHORT_READ) std::memset(buffer, 0, static_cast<std::size_t>(amount));
            return rc;
        }
    }
    sqlite3_file* real = wrapped(file).real;
    return real->pMethods->xRead(real, buffer, amount, offset);
}

int xClose(sqlite3_file* file) {
    sqlite3_file* real = wrapped(file).real;
    const int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
    // SQLite frees the file's memory without running destructors, so the string has to be deleted
    // here.
    delete wrapped(file).path;
    wrapped(file).path = nullptr;
    return rc;
}

int xShmLock(sqlite3_file* file, int offset, int n, int flags) {
    sqlite3_file* real = wrapped(file).real;
    const int rc = real->pMethods->xShmLock(real, offset, n, flags);
    // Taken, or given up at the end of the transaction.
    if (rc == SQLITE_OK && offset == WAL_WRITE_LOCK && (flags & SQLITE_SHM_EXCLUSIVE)) {
        std::lock_guard guard(mutex);
        const std::string& path = *wrapped(file).path;
        // SQLite asks for shared-memory locks on the database file, even when the armed file is
        // its log; hence the second comparison. For a target a.db-wal the lock arrives with the
        // path a.db.
        if (target == path || target == path + "-wal") writeLockSeen = (flags & SQLITE_SHM_LOCK) != 0;
    }
    return rc;
}

// The other methods hand the call on as it is.
#define FORWARD(name, params, args)                                 \
    int name params {                                               \
        sqlite3_file* real = wrapped(file).real;                    \
        return real->pMethods->name args;                           \
    }
FORWARD(xWrite, (sqlite3_file * file, const void* data, int amount, sqlite3_int64 offset), (real, data, amount, offset))
FORWARD(xTruncate, (sqlite3_file * file, sqlite3_int64 size), (real, size))
FORWARD(xSync, (sqlite3_file * file, int flags), (real, flags))
FORWARD(xFileSize, (sqlite3_file * file, sqlite3_int64* size), (real, size))
FORWARD(xLock, (sqlite3_file * file, int level), (real, level))
FORWARD(xUnlock, (sqlite3_file * file, int level), (real, level))
FORWARD(xCheckReservedLock, (sqlite3_file * file, int* out), (real, out))
FORWARD(xFileControl, (sqlite3_file * file, int op, void* arg), (real, op, arg))
FORWARD(xSectorSize, (sqlite3_file * file), (real))
FORWARD(xDeviceCharacteristics, (sqlite3_file * file), (real))
FORWARD(xShmMap, (sqlite3_file * file, int region, int size, int extend, void volatile** out),
        (real, region, size, extend, out))
FORWARD(xShmUnmap, (sqlite3_file * file, int deleteFlag), (real, deleteFlag))
#undef FORWARD

void xShmBarrier(sqlite3_file* file) {
    sqlite3_file* real = wrapped(file).real;
    real->pMethods->xShmBarrier(real);
}

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    File& self = wrapped(file);
    // Null methods tell SQLite that there is nothing to close if the open fails.
    self.base.pMethods = nullptr;
    self.real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(&self) + REAL_OFFSET);
    self.path = nullptr;
    // The default layer is given itself, not this layer, whose pAppData was cleared.
    const int rc = inner->xOpen(inner, name, self.real, flags, outFlags);
    // Tests the methods and not rc: a failed open that still set them must be closed, so it gets
    // wrapped like a successful one.
    if (!self.real->pMethods) return rc;
    self.path = new (std::nothrow) std::string(name ? canonicalPath(name) : std::string());
    if (!self.path) {
        // SQLite will not call xClose here, as base.pMethods is still null, so the real file is
        // closed by hand.
        self.real->pMethods->xClose(self.real);
        return SQLITE_NOMEM;
    }
    // Version 2: no memory-mapped pages, so every page comes through xRead.
    self.base.pMethods = &methods;
    return rc;
}

// The layer's own methods, the rest handed on to the default layer.
int xDelete(sqlite3_vfs*, const char* name, int syncDir) { return inner->xDelete(inner, name, syncDir); }
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return inner->xAccess(inner, name, flags, out); }
int xFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return inner->xFullPathname(inner, name, size, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name) { return inner->xDlOpen(inner, name); }
void xDlError(sqlite3_vfs*, int size, char* out) { inner->xDlError(inner, size, out); }
void (*xDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return inner->xDlSym(inner, handle, symbol); }
void xDlClose(sqlite3_vfs*, void* handle) { inner->xDlClose(inner, handle); }
int xRandomness(sqlite3_vfs*, int size, char* out) { return inner->xRandomness(inner, size, out); }
int xSleep(sqlite3_vfs*, int microseconds) {
    {
        // Counted before the sleep and without holding the mutex through it, so sleeps() can be
        // read while a connection waits.
        std::lock_guard guard(mutex);
        ++slept;
    }
    return inner->xSleep(inner, microseconds);
}
int xCurrentTime(sqlite3_vfs*, double* out) { return inner->xCurrentTime(inner, out); }
int xGetLastError(sqlite3_vfs*, int size, char* out) { return inner->xGetLastError(inner, size, out); }
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return inner->xCurrentTimeInt64(inner, out); }

}  // namespace

FailingReads& FailingReads::install() {
    // Runs once even when threads race; if it throws, the next call tries again.
    static FailingReads* installed = [] {
        if (sqlite3_initialize() != SQLITE_OK) throw std::runtime_error("SQLite does not start");
        // Has to come before the registration below: afterwards the default would be this layer,
        // which would then call itself without end.
        inner = sqlite3_vfs_find(nullptr);
        // xCurrentTimeInt64, which the layer hands on, exists from version 2.
        if (!inner || inner->iVersion < 2) throw std::runtime_error("no default SQLite file layer to wrap");
        // The order is that of SQLite's struct; the last two entries, for memory-mapped pages,
        // stay null.
        methods = sqlite3_io_methods{2,        xClose,       xRead,     xWrite,      xTruncate,
                                     xSync,    xFileSize,    xLock,     xUnlock,     xCheckReservedLock,
                                     xFileControl, xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock,
                                     xShmBarrier, xShmUnmap, nullptr, nullptr};
        layer = *inner;
        layer.iVersion = 2;
        // SQLite allocates this much for each file: the layer's File, then the default layer's
        // file at REAL_OFFSET.
        layer.szOsFile = REAL_OFFSET + inner->szOsFile;
        layer.zName = "horavo-failing-reads";
        layer.pAppData = nullptr;
        layer.pNext = nullptr;
        layer.xOpen = xOpen;
        layer.xDelete = xDelete;
        layer.xAccess = xAccess;
        layer.xFullPathname = xFullPathname;
        layer.xDlOpen = xDlOpen;
        layer.xDlError = xDlError;
        layer.xDlSym = xDlSym;
        layer.xDlClose = xDlClose;
        layer.xRandomness = xRandomness;
        layer.xSleep = xSleep;
        layer.xCurrentTime = xCurrentTime;
        layer.xGetLastError = xGetLastError;
        layer.xCurrentTimeInt64 = xCurrentTimeInt64;
        // The 1 makes it the default, which connections that name no layer get.
        if (sqlite3_vfs_register(&layer, 1) != SQLITE_OK) throw std::runtime_error("the layer cannot be installed");
        return new FailingReads();
    }();
    return *installed;
}

void FailingReads::arm(const std::filesystem::path& file, int rc, When moment) {
    // Looks at the file system before taking the mutex.
    const std::string path = canonicalPath(file);
    std::lock_guard guard(mutex);
    target = path;
    code = rc;
    when = moment;
    // A write lock already held now does not count; the next one taken does.
    writeLockSeen = false;
}

void FailingReads::disarm() {
    std::lock_guard guard(mutex);
    code = SQLITE_OK;
}

int FailingReads::failures() const {
    std::lock_guard guard(mutex);
    return failed;
}

int FailingReads::sleeps() const {
    std::lock_guard guard(mutex);
    return slept;
}

std::vector<FailedRead> readsInsideAChange() {
    using When = FailingReads::When;
    // A page still in the log is read from there, so the database case needs checkpointLog first.
    return {FailedRead{"IoErrorInTheLog", SQLITE_IOERR_READ, true, When::inWriteTransaction, "disk I/O error"},
            FailedRead{"IoErrorInTheDatabase", SQLITE_IOERR_READ, false, When::inWriteTransaction, "disk I/O error"},
            FailedRead{"OutOfMemoryInTheLog", SQLITE_NOMEM, true, When::inWriteTransaction, "out of memory"}};
}

FailedRead readAtTheBegin(int code) {
    // Any code but SQLITE_NOMEM is named and described as a disk error.
    return code == SQLITE_NOMEM
               ? FailedRead{"OutOfMemoryAtTheBegin", code, false, FailingReads::When::next, "out of memory"}
               : FailedRead{"IoErrorAtTheBegin", code, false, FailingReads::When::next, "disk I/O error"};
}

// Its own reads pass through the layer once that is installed and could use up an armed failure,
// so call it before arm().
bool checkpointLog(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing database fails here and is not created.
    bool done = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    // A statement, not sqlite3_wal_checkpoint: a connection that has read
    // nothing yet does not know the file is in WAL mode.
    done = done && sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK;
    // Also needed after a failed open, which may still hand out a connection; closing null does
    // nothing.
    sqlite3_close(db);
    return done;
}

}  // namespace horavo::test
