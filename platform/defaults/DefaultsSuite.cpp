/*
 * Implements the kind-checked getters and setters, updates and locks of a key-value suite on top
 * of the virtual read, write and erase that a storage class supplies, and opens the SQLite-backed
 * suites. Public calls check names and NaN values first, then reach storage through the virtual
 * hooks, whose defaults here work within one process. Default updates are serialised by the
 * suite's own mutex, while default named locks live in one table shared by the whole process.
 * Opening turns a checked name into folders and a file path, and hands both to
 * SQLiteDefaultsSuite.
 */
#include "platform/defaults/DefaultsSuite.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/defaults/SQLiteDefaultsSuite.h"

namespace horavo {

namespace {

// The variant must hold exactly T, with no conversion: an integer 3 asked for as a double gives
// none, just as a missing key does.
template <class T>
std::optional<T> readAs(const DefaultsSuite& suite, std::string_view key) {
    auto value = suite.value(key);
    if (!value) return std::nullopt;
    if (T* typed = std::get_if<T>(&*value)) return std::move(*typed);
    return std::nullopt;
}

// The suite file `fileName` in the last of `folders`, which are made (mode
// 0700) at this opening and at every later one that follows the path.
SuiteOpening openIn(std::vector<std::filesystem::path> folders, const std::string& fileName) {
    // The path is built before `folders` is moved away below; the list must not be empty, since
    // its last entry is used.
    const std::filesystem::path file = folders.back() / fileName;
    return SQLiteDefaultsSuite::opening(file, SQLiteDefaultsSuite::Synchronous::full, std::move(folders));
}

std::shared_ptr<DefaultsSuite> suiteOf(SuiteOpening opening, std::string* problem) {
    // Written on success too, so an old message in the caller's string is cleared. The `passing`
    // and `busy` flags are dropped here.
    if (problem) *problem = std::move(opening.problem);
    return std::move(opening.suite);
}

constexpr const char* NO_DIRECTORY = "neither XDG_DATA_HOME nor HOME is an absolute path";

// The in-process locks of suites that keep no file, by suite and name: how
// many hold each one shared, and whether one holds it exclusively.
struct Holders {
    int shared = 0;
    bool exclusive = false;
};
using LockId = std::pair<const void*, std::string>;
// Guards heldLocks and the Holders inside it; heldLocksFreed is waited on with it.
std::mutex heldLocksMutex;
std::condition_variable heldLocksFreed;
std::map<LockId, Holders, std::less<>> heldLocks;

class ProcessLock final : public DefaultsLock {
public:
    ProcessLock(LockId id, LockMode mode) : id_(std::move(id)), mode_(mode) {}
    ~ProcessLock() override {
        {
            std::lock_guard guard(heldLocksMutex);
            // The entry is there, because it stays in the table while any holder is left. The last
            // one out erases it, so unused names do not pile up.
            auto it = heldLocks.find(id_);
            if (mode_ == LockMode::exclusive) it->second.exclusive = false;
            else --it->second.shared;
            if (!it->second.exclusive && it->second.shared == 0) heldLocks.erase(it);
        }
        // Waiters for all suites and names share this one condition, so each is woken to check its
        // own lock; waking a single one could pick a thread that wants another name.
        heldLocksFreed.notify_all();
    }

private:
    LockId id_;
    LockMode mode_;
};

// Takes the lock if it is free for `mode`; the caller holds heldLocksMutex.
std::unique_ptr<DefaultsLock> takeIfFree(const LockId& id, LockMode mode) {
    // This may add an empty entry, but then the lock is free and gets taken below. A refusal only
    // happens on an entry that already has a holder.
    Holders& holders = heldLocks[id];
    if (holders.exclusive || (mode == LockMode::exclusive && holders.shared > 0)) return nullptr;
    if (mode == LockMode::exclusive) holders.exclusive = true;
    else ++holders.shared;
    return std::make_unique<ProcessLock>(id, mode);
}

// A lock of this process alone, waited for at most `wait`.
std::unique_ptr<DefaultsLock> takeProcessLock(const DefaultsSuite* suite, std::string_view name, LockMode mode,
                                              std::chrono::milliseconds wait) {
    const LockId id{suite, std::string(name)};
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::unique_lock guard(heldLocksMutex);
    // A wake may be spurious or meant for another lock, so each one tries again. The deadline is
    // fixed beforehand, so repeated wakes do not lengthen the wait.
    for (;;) {
        if (auto lock = takeIfFree(id, mode)) return lock;
        // Freed at the last moment, or not at all.
        if (heldLocksFreed.wait_until(guard, deadline) == std::cv_status::timeout) return takeIfFree(id, mode);
    }
}

bool isNaN(const DefaultsValue& value) {
    const double* number = std::get_if<double>(&value);
    return number && std::isnan(*number);
}

}  // namespace

bool DefaultsSuite::update(std::string_view key, const Change& change, std::string* problem) {
    // The reason is gathered locally, so a `change` that throws leaves the caller's `problem`
    // untouched.
    std::string reason;
    const bool done = readModifyWrite(key, change, &reason);
    // write() answers only true or false, so its failure arrives here without a reason.
    if (!done && reason.empty()) reason = "the value could not be stored";
    if (problem) *problem = done ? std::string() : std::move(reason);
    return done;
}

std::unique_ptr<DefaultsLock> DefaultsSuite::tryLock(std::string_view name, std::string* problem) {
    std::string reason;
    std::unique_ptr<DefaultsLock> lock;
    if (isSafeSuiteName(name)) {
        lock = takeLock(name, &reason);
    } else {
        reason = "\"" + std::string(name) + "\" cannot name a lock";
    }
    // An empty reason with a null lock means that another handle holds it; a caller tells the two
    // cases apart by this.
    if (problem) *problem = std::move(reason);
    return lock;
}

std::unique_ptr<DefaultsLock> DefaultsSuite::waitLock(std::string_view name, LockMode mode,
                                                      std::chrono::milliseconds wait, std::string* problem) {
    std::string reason;
    std::unique_ptr<DefaultsLock> lock;
    if (isSafeSuiteName(name)) {
        // A negative wait becomes zero, which waitForLock relies on: -5 ms tries without waiting.
        lock = waitForLock(name, mode, std::max(wait, std::chrono::milliseconds(0)), &reason);
    } else {
        reason = "\"" + std::string(name) + "\" cannot name a lock";
    }
    if (problem) *problem = std::move(reason);
    return lock;
}

std::unique_ptr<DefaultsLock> DefaultsSuite::takeLock(std::string_view name, std::string*) {
    return takeProcessLock(this, name, LockMode::exclusive, std::chrono::milliseconds(0));
}

std::unique_ptr<DefaultsLock> DefaultsSuite::waitForLock(std::string_view name, LockMode mode,
                                                         std::chrono::milliseconds wait, std::string*) {
    return takeProcessLock(this, name, mode, wait);
}

bool DefaultsSuite::readModifyWrite(std::string_view key, const Change& change, std::string* problem) {
    // Held until return, so it covers the read, the change and the write; releasing it earlier
    // would let another update slip in between and be overwritten.
    const auto hold = serial_.enter();
    if (!hold) {
        *problem = hold.problem();
        return false;
    }
    DefaultsRead stored = read(key);
    if (stored.failed()) {
        *problem = std::move(stored.failure);
        return false;
    }
    auto next = change(std::move(stored.value));
    // Declining to change counts as success, and nothing is written.
    if (!next) return true;
    // Checked here as well because write() is called directly, past the check in set().
    if (isNaN(*next)) {
        *problem = DEFAULTS_NAN_PROBLEM;
        return false;
    }
    return write(key, *next);
}

bool DefaultsSuite::removeIfStored(std::string_view key) {
    const DefaultsRead stored = lookup(key);
    // A key known to be missing answers true without erasing. A failed lookup proves nothing, so
    // it goes on to remove().
    return (!stored.failed() && !stored.value) || remove(key);
}

bool DefaultsSuite::set(std::string_view key, const DefaultsValue& value) {
    if (isNaN(value)) return false;
    return write(key, value);
}

std::optional<DefaultsData> DefaultsSuite::data(std::string_view key) const { return readAs<DefaultsData>(*this, key); }
std::optional<std::string> DefaultsSuite::string(std::string_view key) const { return readAs<std::string>(*this, key); }
std::optional<std::int64_t> DefaultsSuite::integer(std::string_view key) const { return readAs<std::int64_t>(*this, key); }
std::optional<double> DefaultsSuite::doubleValue(std::string_view key) const { return readAs<double>(*this, key); }
std::optional<bool> DefaultsSuite::flag(std::string_view key) const { return readAs<bool>(*this, key); }

bool DefaultsSuite::writeData(std::string_view key, std::string_view bytes) {
    // Copies the bytes into a vector to go through set(); a suite overrides this to avoid the
    // copy.
    return set(key, DefaultsValue(DefaultsData(bytes.begin(), bytes.end())));
}

bool DefaultsSuite::setString(std::string_view key, std::string_view text) {
    return set(key, DefaultsValue(std::string(text)));
}

bool isSafeSuiteName(std::string_view name) {
    // The empty test must come before front(). Refusing a leading dot rules out "." and "..", and
    // with no '/' allowed below, a name cannot leave its folder.
    if (name.empty() || name.size() > 128 || name.front() == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::filesystem::path> defaultsDirectory() {
    // A relative XDG_DATA_HOME is invalid by the XDG rules and ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        return std::filesystem::path(xdg) / "horavo";
    }
    // Also reached when XDG_DATA_HOME is set but empty, as its first character is then not '/'.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        return std::filesystem::path(home) / ".local" / "share" / "horavo";
    }
    return std::nullopt;
}

// The standard suite sits beside the directory of named suites, so no name
// can reach it.
SuiteOpening openStandardSuite() {
    const auto dir = defaultsDirectory();
    if (!dir) return SuiteOpening{nullptr, NO_DIRECTORY, false, false};
    return openIn({*dir}, "standard.sqlite");
}

SuiteOpening openNamedSuite(std::string_view name) {
    if (!isSafeSuiteName(name)) return SuiteOpening{nullptr, "\"" + std::string(name) + "\" cannot name a suite", false, false};
    const auto dir = defaultsDirectory();
    if (!dir) return SuiteOpening{nullptr, NO_DIRECTORY, false, false};
    // The file goes in the last folder: "notes" becomes suites/notes.sqlite, and even "standard"
    // gives suites/standard.sqlite, apart from the standard suite's file.
    return openIn({*dir, *dir / "suites"}, std::string(name) + ".sqlite");
}

std::shared_ptr<DefaultsSuite> openStandardDefaults(std::string* problem) {
    return suiteOf(openStandardSuite(), problem);
}

std::shared_ptr<DefaultsSuite> openDefaultsSuite(std::string_view name, std::string* problem) {
    return suiteOf(openNamedSuite(name), problem);
}

}  // namespace horavo
