#pragma once
// What another process (or this one) has open of a file, and the locks it
// holds on it, read from /proc/<pid>/fd and /proc/<pid>/fdinfo. A
// descriptor's fdinfo lists the locks of that descriptor alone and is made
// whole at one read, so a lock held all the while is always seen: unlike
// /proc/locks, one list of every process's locks, whose reading skips lines
// while other processes take and drop theirs.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace horavo::test {

// The descriptors of process `pid` open on `file`, as their numbers.
inline std::vector<std::string> descriptorsOn(pid_t pid, const std::filesystem::path& file) {
    std::vector<std::string> found;
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable) == file) {
            found.push_back(entry.path().filename().string());
        }
    }
    return found;
}

// Whether process `pid` has `file` open (it opens a lock file to wait for it).
inline bool hasOpen(pid_t pid, const std::filesystem::path& file) { return !descriptorsOn(pid, file).empty(); }

// A lock as the kernel lists it: "FLOCK" or "POSIX", "WRITE" or "READ".
struct HeldLock {
    std::string kind;
    std::string mode;
};

// The locks process `pid` holds on `file` through its descriptors of it.
inline std::vector<HeldLock> locksHeld(pid_t pid, const std::filesystem::path& file) {
    std::vector<HeldLock> held;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return held;
    // A number closed and taken again meanwhile names another file: its
    // lines name another inode.
    const std::string inode = ":" + std::to_string(st.st_ino);
    const std::string fdinfo = "/proc/" + std::to_string(pid) + "/fdinfo/";
    for (const std::string& fd : descriptorsOn(pid, file)) {
        std::ifstream info(fdinfo + fd);
        for (std::string line; std::getline(info, line);) {
            // "lock:\t1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"
            std::istringstream fields(line);
            std::string label, number, kind, advisory, mode, owner, device;
            fields >> label >> number >> kind >> advisory >> mode >> owner >> device;
            if (label == "lock:" && device.ends_with(inode)) held.push_back({kind, mode});
        }
    }
    return held;
}

// Whether process `pid` holds the flock on `file` exclusively.
inline bool holdsExclusively(pid_t pid, const std::filesystem::path& file) {
    for (const HeldLock& lock : locksHeld(pid, file)) {
        if (lock.kind == "FLOCK" && lock.mode == "WRITE") return true;
    }
    return false;
}

}  // namespace horavo::test
