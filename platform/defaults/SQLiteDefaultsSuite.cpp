#include "platform/defaults/SQLiteDefaultsSuite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace horavo {

namespace {

constexpr int BUSY_TIMEOUT_MS = 5000;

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

bool bindKey(sqlite3_stmt* stmt, std::string_view key) {
    return sqlite3_bind_text64(stmt, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
}

// The value stays alive through the step and StatementUse clears the
// bindings after it, so SQLite may read it in place (SQLITE_STATIC) instead
// of taking a copy of its own first.
int bindBlob(sqlite3_stmt* stmt, std::string_view bytes) {
    // A null pointer would store SQL NULL; an empty blob needs a real one.
    static const char empty = 0;
    return sqlite3_bind_blob64(stmt, 3, bytes.empty() ? &empty : bytes.data(), bytes.size(), SQLITE_STATIC);
}

// The main file is created by us with mode 0600 before SQLite sees it; SQLite
// gives its -wal and -shm files the mode of the main file.
// The reason is left in `problem` when it fails.
bool preparePrivateFile(const std::filesystem::path& file, std::string& problem) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) problem = "not a regular file";
    if (ok && (st.st_mode & 0777) != 0600) {
        ok = ::fchmod(fd, 0600) == 0;
        if (!ok) problem = std::strerror(errno);
    }
    ::close(fd);
    return ok;
}

}  // namespace

std::shared_ptr<SQLiteDefaultsSuite> SQLiteDefaultsSuite::open(const std::filesystem::path& file, std::string* problem) {
    std::string reason;
    auto failed = [&](sqlite3* db) -> std::shared_ptr<SQLiteDefaultsSuite> {
        if (db) reason = sqlite3_errmsg(db);
        if (problem) *problem = file.string() + ": " + reason;
        return nullptr;
    };
    if (!preparePrivateFile(file, reason)) return failed(nullptr);
    std::shared_ptr<SQLiteDefaultsSuite> suite(new SQLiteDefaultsSuite());
    suite->file_ = file;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(file.c_str(), &suite->db_, flags, nullptr) != SQLITE_OK) return failed(suite->db_);
    sqlite3_extended_result_codes(suite->db_, 1);
    sqlite3_busy_timeout(suite->db_, BUSY_TIMEOUT_MS);
    // WAL lets readers and one writer of several processes proceed together.
    // A failure here (a file that is no database, for one) fails the open.
    if (sqlite3_exec(suite->db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) return failed(suite->db_);
    if (sqlite3_exec(suite->db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK) return failed(suite->db_);
    if (sqlite3_exec(suite->db_, SCHEMA, nullptr, nullptr, nullptr) != SQLITE_OK) return failed(suite->db_);
    if (sqlite3_prepare_v3(suite->db_, SELECT_SQL, -1, SQLITE_PREPARE_PERSISTENT, &suite->select_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(suite->db_, UPSERT_SQL, -1, SQLITE_PREPARE_PERSISTENT, &suite->upsert_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v3(suite->db_, DELETE_SQL, -1, SQLITE_PREPARE_PERSISTENT, &suite->delete_, nullptr) != SQLITE_OK) {
        return failed(suite->db_);
    }
    return suite;
}

SQLiteDefaultsSuite::~SQLiteDefaultsSuite() {
    sqlite3_finalize(select_);
    sqlite3_finalize(upsert_);
    sqlite3_finalize(delete_);
    sqlite3_close_v2(db_);
}

std::optional<DefaultsValue> SQLiteDefaultsSuite::read(std::string_view key) const {
    std::lock_guard guard(lock_);
    return readLocked(key);
}

std::optional<DefaultsValue> SQLiteDefaultsSuite::readLocked(std::string_view key) const {
    StatementUse use{select_};
    if (!bindKey(select_, key)) return std::nullopt;
    if (sqlite3_step(select_) != SQLITE_ROW) return std::nullopt;
    // Another process may have written anything into the file: a row whose
    // stored type does not match its kind reads as no value.
    const auto kind = sqlite3_column_int64(select_, 0);
    const int type = sqlite3_column_type(select_, 1);
    switch (kind) {
        case static_cast<int>(DefaultsKind::data): {
            if (type != SQLITE_BLOB) return std::nullopt;
            const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(select_, 1));
            const int size = sqlite3_column_bytes(select_, 1);
            if (size == 0 || bytes == nullptr) return DefaultsValue(DefaultsData{});
            return DefaultsValue(DefaultsData(bytes, bytes + size));
        }
        case static_cast<int>(DefaultsKind::text): {
            if (type != SQLITE_TEXT) return std::nullopt;
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select_, 1));
            const int size = sqlite3_column_bytes(select_, 1);
            if (text == nullptr) return DefaultsValue(std::string());
            return DefaultsValue(std::string(text, static_cast<std::size_t>(size)));
        }
        case static_cast<int>(DefaultsKind::integer):
            if (type != SQLITE_INTEGER) return std::nullopt;
            return DefaultsValue(static_cast<std::int64_t>(sqlite3_column_int64(select_, 1)));
        case static_cast<int>(DefaultsKind::real):
            if (type != SQLITE_FLOAT) return std::nullopt;
            return DefaultsValue(sqlite3_column_double(select_, 1));
        case static_cast<int>(DefaultsKind::flag): {
            if (type != SQLITE_INTEGER) return std::nullopt;
            const auto flag = sqlite3_column_int64(select_, 1);
            if (flag != 0 && flag != 1) return std::nullopt;
            return DefaultsValue(flag == 1);
        }
        default:
            return std::nullopt;
    }
}

template <class BindValue>
bool SQLiteDefaultsSuite::upsert(std::string_view key, DefaultsKind kind, BindValue bindValue) {
    StatementUse use{upsert_};
    if (!bindKey(upsert_, key)) return false;
    if (sqlite3_bind_int(upsert_, 2, static_cast<int>(kind)) != SQLITE_OK) return false;
    if (bindValue(upsert_) != SQLITE_OK) return false;
    return sqlite3_step(upsert_) == SQLITE_DONE;
}

bool SQLiteDefaultsSuite::write(std::string_view key, const DefaultsValue& value) {
    std::lock_guard guard(lock_);
    return writeLocked(key, value);
}

bool SQLiteDefaultsSuite::writeLocked(std::string_view key, const DefaultsValue& value) {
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
    return false;
}

bool SQLiteDefaultsSuite::writeData(std::string_view key, std::string_view bytes) {
    std::lock_guard guard(lock_);
    return upsert(key, DefaultsKind::data, [&](sqlite3_stmt* stmt) { return bindBlob(stmt, bytes); });
}

bool SQLiteDefaultsSuite::readModifyWrite(std::string_view key, const Change& change) {
    std::lock_guard guard(lock_);
    // The busy timeout also covers waiting for another writer here.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    auto next = change(readLocked(key));
    bool ok = true;
    if (next) {
        const double* number = std::get_if<double>(&*next);
        ok = !(number && *number != *number) && writeLocked(key, *next);
    }
    if (ok && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

namespace {

class FileLock final : public DefaultsLock {
public:
    explicit FileLock(int fd) : fd_(fd) {}
    ~FileLock() override { ::close(fd_); }  // closing the last descriptor drops the lock

private:
    int fd_;
};

}  // namespace

std::unique_ptr<DefaultsLock> SQLiteDefaultsSuite::takeLock(std::string_view name, std::string* problem) {
    // The file stays: removing a lock file would let two holders lock two files.
    const std::string path = file_.string() + "." + std::string(name) + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *problem = path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Held elsewhere is no problem; anything else is.
        if (errno != EWOULDBLOCK) *problem = path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FileLock>(fd);
}

bool SQLiteDefaultsSuite::erase(std::string_view key) {
    std::lock_guard guard(lock_);
    StatementUse use{delete_};
    if (!bindKey(delete_, key)) return false;
    return sqlite3_step(delete_) == SQLITE_DONE;
}

}  // namespace horavo
