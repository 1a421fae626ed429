#pragma once
// Every row of a suite file, read by a connection of its own that is closed
// at once (it keeps no -wal or -shm in place): to compare a file before and
// after.

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace horavo::test {

using Rows = std::vector<std::tuple<std::string, int, std::string>>;
inline Rows rowsOf(const std::filesystem::path& file) {
    Rows rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT key, kind, CAST(value AS BLOB) FROM suite_values ORDER BY key", -1, &stmt,
                               nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, 2));
                rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                                  sqlite3_column_int(stmt, 1),
                                  std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, 2))));
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

}  // namespace horavo::test
