#pragma once
// Ending the helper processes a test starts: each is stopped by its process
// id and reaped within a bounded wait; when the wait runs out, the message
// says what was waited for and the process is killed, so no test hangs on a
// straggler and none outlives its test (holding its output pipe open).

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace horavo::test {

// The longest a test waits on one of its helpers for anything: a line, an
// end. Far beyond what the slowest busy machine needs, far below ctest's
// limit, so that a hang is reported rather than killed without a word.
inline constexpr std::chrono::milliseconds helperLimit = std::chrono::seconds(60);

// Waits up to `limit` for the child `pid` to end and reaps it: its wait
// status, or none while it still runs.
std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds limit);

// Sends `signal` to the child `pid` (`what` names it), waits up to `limit`
// for its end, then kills it and reaps it; a wait that ran out is reported on
// standard error. The wait status (a killed child's says so).
int stopProcess(pid_t pid, const std::string& what, int signal, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Waits up to `limit` for the child `pid` to end by itself (`what` names it
// and what it should do); when it does not, reports, kills and reaps it. The
// wait status, or none when it had to be killed.
std::optional<int> awaitProcess(pid_t pid, const std::string& what, std::chrono::milliseconds limit = helperLimit);

// The exit code of a wait status; -1 for a child that did not exit normally.
int exitCodeOf(int status);

// The process ids whose parent is this process (read from /proc), with
// their command names.
struct ChildInfo {
    pid_t pid;
    std::string name;
};
std::vector<ChildInfo> childrenOfThisProcess();

}  // namespace horavo::test
