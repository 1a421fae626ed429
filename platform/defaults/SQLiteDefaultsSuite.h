#pragma once
// A defaults suite in one SQLite database file (WAL, busy timeout), shared by
// every process that opens the same file. Each read asks the database afresh,
// so it sees the last committed write of any process.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/defaults/DefaultsSuite.h"

struct sqlite3;
struct sqlite3_stmt;

namespace horavo {

class SQLiteDefaultsSuite final : public DefaultsSuite {
public:
    // Opens (creating when missing, with mode 0600) the database at `file`,
    // whose directory must exist. Null when it cannot be opened; then
    // `problem`, when given, names the file and the reason.
    static std::shared_ptr<SQLiteDefaultsSuite> open(const std::filesystem::path& file, std::string* problem = nullptr);

    ~SQLiteDefaultsSuite() override;
    SQLiteDefaultsSuite(const SQLiteDefaultsSuite&) = delete;
    SQLiteDefaultsSuite& operator=(const SQLiteDefaultsSuite&) = delete;

    const std::filesystem::path& file() const { return file_; }

protected:
    std::optional<DefaultsValue> read(std::string_view key) const override;
    bool write(std::string_view key, const DefaultsValue& value) override;
    bool erase(std::string_view key) override;
    bool writeData(std::string_view key, std::string_view bytes) override;
    // In one write transaction (BEGIN IMMEDIATE), which keeps every other
    // writer of the file out from the read to the commit.
    bool readModifyWrite(std::string_view key, const Change& change) override;
    // flock on "<database>.<name>.lock", never waiting.
    std::unique_ptr<DefaultsLock> takeLock(std::string_view name, std::string* problem) override;

private:
    // The caller holds the lock.
    std::optional<DefaultsValue> readLocked(std::string_view key) const;
    bool writeLocked(std::string_view key, const DefaultsValue& value);

    // Binds the key, the kind and the value (through `bindValue`) and steps
    // the upsert; the caller holds the lock.
    template <class BindValue>
    bool upsert(std::string_view key, DefaultsKind kind, BindValue bindValue);

    SQLiteDefaultsSuite() = default;

    std::filesystem::path file_;
    // One connection per suite; the lock makes it usable from any thread.
    mutable std::mutex lock_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
    sqlite3_stmt* delete_ = nullptr;
};

}  // namespace horavo
