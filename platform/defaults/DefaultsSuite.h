#pragma once
// Defaults suites: small typed key-value stores shared by every process of the
// user. Values keep their kind; reading one kind never yields a value stored
// as another. Reads and writes never throw: a failed plain read is "no
// value" (lookup tells it apart), a failed write answers false.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/defaults/SuiteMutex.h"

namespace horavo {

// Raw bytes, the "data" kind.
using DefaultsData = std::vector<std::uint8_t>;

// One stored value; the alternatives are the five kinds, in this order:
// data, text, integer, double, flag.
using DefaultsValue = std::variant<DefaultsData, std::string, std::int64_t, double, bool>;

enum class DefaultsKind { data = 0, text = 1, integer = 2, real = 3, flag = 4 };

inline DefaultsKind kindOf(const DefaultsValue& value) {
    return static_cast<DefaultsKind>(value.index());
}

// What a read found: a value, none (the key is missing, or its row is of no
// kind), or a failure, whose reason is then set.
struct DefaultsRead {
    std::optional<DefaultsValue> value;
    std::string failure;

    bool failed() const { return !failure.empty(); }
};

// A held advisory lock of a suite; released when the handle goes.
class DefaultsLock {
public:
    virtual ~DefaultsLock() = default;
};

// How a named lock is held: shared holders coexist, an exclusive holder
// excludes every other (tryLock's lock is the exclusive one).
enum class LockMode { shared, exclusive };

// A suite is safe to use from any thread; implementations guard their state.
class DefaultsSuite {
public:
    virtual ~DefaultsSuite() = default;

    // What update() makes of the value it read (none when missing): the new
    // value, or none to leave the stored one as it is.
    using Change = std::function<std::optional<DefaultsValue>(std::optional<DefaultsValue>)>;

    // Reads the value under `key` and writes what `change` makes of it, with
    // no write of any other user of the suite (thread or process) between
    // the read and the write. `change` runs once, and only on a read that
    // worked: a change is never made from a failed read. False when the read
    // failed, or the write was wanted and failed (or the value is a NaN
    // double); nothing is written then, the old value stays, and `problem`,
    // when given, says why in a few words (for a file, in SQLite's: "database
    // is locked" when another user held the suite past the busy timeout,
    // "database or disk is full", "disk I/O error", "out of memory"...).
    // A thread waits for another thread of its process as long as for
    // another process. A `change` must not use its own suite: inside it,
    // update answers false at once, and a file-backed or in-memory suite
    // reads none and writes nothing. A `change` that throws writes nothing
    // and leaves the suite usable; the exception reaches the caller and
    // `problem` is left as it was.
    bool update(std::string_view key, const Change& change, std::string* problem = nullptr);

    // A lock named `name` (a safe suite name) that only one holder at a time
    // gets, without waiting: null while another handle (of this process or
    // another) holds it, or when it cannot be taken. Only in the second case
    // is `problem`, when given, set to the reason; a lock held elsewhere
    // leaves it empty. A file-backed suite takes it on a lock file beside its
    // database, so the kernel drops it when the holding process dies.
    std::unique_ptr<DefaultsLock> tryLock(std::string_view name, std::string* problem = nullptr);

    // The lock named `name` held as `mode`, waited for at most `wait` (zero:
    // tried once). The exclusive mode is the lock of tryLock: the two exclude
    // each other, in this process and across processes. Null when it was not
    // had in time (`problem` left empty) or cannot be taken (`problem` set,
    // as by tryLock, and no waiting for it).
    std::unique_ptr<DefaultsLock> waitLock(std::string_view name, LockMode mode, std::chrono::milliseconds wait,
                                           std::string* problem = nullptr);

    // The value under `key`, whatever its kind; none when missing or unreadable.
    std::optional<DefaultsValue> value(std::string_view key) const { return read(key).value; }
    // The same read, telling a failed one (which a write must not be decided
    // on) from a missing value.
    DefaultsRead lookup(std::string_view key) const { return read(key); }
    // Replaces the value under `key` atomically. A NaN double is refused, since
    // it would not read back as itself.
    bool set(std::string_view key, const DefaultsValue& value);
    bool remove(std::string_view key) { return erase(key); }
    // remove() only when a value is stored, or none could be read to tell:
    // removing a missing key would still wait for the suite's writers.
    bool removeIfStored(std::string_view key);

    std::optional<DefaultsData> data(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<double> doubleValue(std::string_view key) const;
    std::optional<bool> flag(std::string_view key) const;

    bool setData(std::string_view key, DefaultsData bytes) { return set(key, DefaultsValue(std::move(bytes))); }
    // The bytes as they stand: a suite that can store them without a copy
    // of its own does so.
    bool setData(std::string_view key, std::string_view bytes) { return writeData(key, bytes); }
    bool setString(std::string_view key, std::string_view text);
    bool setInteger(std::string_view key, std::int64_t number) { return set(key, DefaultsValue(number)); }
    bool setDouble(std::string_view key, double number) { return set(key, DefaultsValue(number)); }
    bool setFlag(std::string_view key, bool flag) { return set(key, DefaultsValue(flag)); }

protected:
    virtual DefaultsRead read(std::string_view key) const = 0;
    virtual bool write(std::string_view key, const DefaultsValue& value) = 0;
    virtual bool erase(std::string_view key) = 0;
    // Stores bytes of the data kind; by default through write().
    virtual bool writeData(std::string_view key, std::string_view bytes);
    // `problem` is never null here; it gets the reason of a false answer.
    // By default a read and a write under one lock of the suite, waited for
    // as long as SUITE_BUSY_TIMEOUT: enough for a suite that no other
    // process shares.
    virtual bool readModifyWrite(std::string_view key, const Change& change, std::string* problem);
    // Takes the lock of tryLock; `problem` is never null here. By default
    // a lock of this process alone.
    virtual std::unique_ptr<DefaultsLock> takeLock(std::string_view name, std::string* problem);
    // Takes the lock of waitLock (the name is safe, `wait` not negative,
    // `problem` never null). By default a lock of this process alone, the
    // same as takeLock's in the exclusive mode.
    virtual std::unique_ptr<DefaultsLock> waitForLock(std::string_view name, LockMode mode,
                                                      std::chrono::milliseconds wait, std::string* problem);

private:
    // The default readModifyWrite's lock.
    SuiteMutex serial_;
};

// What a failed update says of a NaN double, which would not read back as itself.
inline constexpr const char* DEFAULTS_NAN_PROBLEM = "a NaN double cannot be stored";

// Whether `name` can name a suite: one path component of ASCII letters,
// digits, '.', '_' and '-', at most 128 bytes, not starting with '.'.
bool isSafeSuiteName(std::string_view name);

// The directory that holds the suites: $XDG_DATA_HOME/horavo (an absolute
// XDG_DATA_HOME only), else $HOME/.local/share/horavo. Not created here.
std::optional<std::filesystem::path> defaultsDirectory();

// What an open of a suite came to: the suite, or why there is none.
struct SuiteOpening {
    std::shared_ptr<DefaultsSuite> suite;
    // Which file or folder, and why; empty when the suite opened.
    std::string problem;
    // The failure may pass by itself (an I/O error, memory that ran out, a
    // file held busy, too many open files): the next open may well work.
    // Any other every process meets alike until someone mends it, as the
    // file system tells: a folder that cannot be made or entered, no
    // permission, something else where the file belongs, a read-only file
    // system, a file that is no database or a damaged one, a name that is
    // not safe.
    bool passing = false;
    // The file was held past the busy timeout (and `passing` is set).
    bool busy = false;
};

// The standard suite of this user, and a named one (shared by the processes
// that use the same name). A suite this process has open already is handed
// back, not opened again, so every user of a file in the process shares one
// connection to it. The suite follows its path: removed with its folder, it
// makes both again at its next use (SQLiteDefaultsSuite).
SuiteOpening openStandardSuite();
SuiteOpening openNamedSuite(std::string_view name);
// The same, null when the suite cannot be opened; then `problem`, when
// given, says which file or folder and why.
std::shared_ptr<DefaultsSuite> openStandardDefaults(std::string* problem = nullptr);
std::shared_ptr<DefaultsSuite> openDefaultsSuite(std::string_view name, std::string* problem = nullptr);

}  // namespace horavo
