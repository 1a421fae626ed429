#pragma once
// The lock a suite's state is guarded with among the threads of one process.
// A thread waits for it at most as long as a process waits for another's
// write lock on a suite file (SUITE_BUSY_TIMEOUT), and then fails the same
// way. A thread that holds it already (a change that uses its own suite) is
// refused at once instead of waiting for itself.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace horavo {

// How long a user of a suite waits for another user (thread or process).
inline constexpr std::chrono::milliseconds SUITE_BUSY_TIMEOUT{5000};
// What a use that waited that long in vain says, in SQLite's words.
inline constexpr const char* SUITE_BUSY_PROBLEM = "database is locked";
// What a use of a suite from inside one of its own changes says.
inline constexpr const char* SUITE_REENTERED_PROBLEM = "the suite was used from inside its own change";

class SuiteMutex {
public:
    // A hold of the lock, or the reason there is none; lets go with the scope.
    class Hold {
    public:
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() {
            if (held_) mutex_.unlock();
        }
        explicit operator bool() const { return held_; }
        // Why it was not had: SUITE_BUSY_PROBLEM or SUITE_REENTERED_PROBLEM.
        const char* problem() const { return problem_; }

    private:
        friend class SuiteMutex;
        Hold(SuiteMutex& mutex, const char* problem) : mutex_(mutex), held_(problem == nullptr), problem_(problem) {}
        SuiteMutex& mutex_;
        bool held_;
        const char* problem_;
    };

    // Waits at most `wait` (on the steady clock) for the lock.
    [[nodiscard]] Hold enter(std::chrono::milliseconds wait = SUITE_BUSY_TIMEOUT) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        const auto self = std::this_thread::get_id();
        std::unique_lock guard(state_);
        if (held_ && owner_ == self) return Hold(*this, SUITE_REENTERED_PROBLEM);
        if (!freed_.wait_until(guard, deadline, [&] { return !held_; })) return Hold(*this, SUITE_BUSY_PROBLEM);
        held_ = true;
        owner_ = self;
        return Hold(*this, nullptr);
    }

private:
    void unlock() {
        {
            std::lock_guard guard(state_);
            held_ = false;
            owner_ = std::thread::id();
        }
        freed_.notify_one();
    }

    // The lock is a flag under a mutex held only for a moment, with a
    // condition to wait on: a timed wait on a mutex itself (std::timed_mutex
    // on the steady clock) is not seen by the ThreadSanitizer the tests use.
    std::mutex state_;
    std::condition_variable freed_;
    bool held_ = false;
    std::thread::id owner_;
};

}  // namespace horavo
