#pragma once
// Where the host application and the widget extension share their state: the
// app-group identifier, whether the group can be used, its defaults suite, the
// keychain access group and the timer-changed notification's name.
//
// Safe from any thread. The rules themselves are the pure functions below,
// over explicit inputs.
//
// Every process of the user must use the same file, or a change one process
// keeps is one the others never see: the standard suite stands in for the
// group's only where the group's file can never be used, which every process
// meets alike. Which suite a process uses is decided once, by the first
// opening that works or fails for good; a failure that may pass (a busy
// file, an I/O error) decides nothing: it fails the use that met it, and
// the next use of defaults() opens the suite again.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/defaults/DefaultsSuite.h"

namespace horavo::AppGroup {

// The key of the standard suite, and the environment variable, that name the
// group.
inline constexpr std::string_view idDefaultsKey = "HoravoAppGroup";
inline constexpr std::string_view idEnvironmentVariable = "HORAVO_APP_GROUP";

// Which suite the defaults are, and why.
struct DefaultsChoice {
    enum class Kind {
        // The group's suite.
        group,
        // The standard suite, when no group is used or the group's file can never be.
        standard,
        // A suite in memory for the process's life, when neither can ever be opened.
        memory,
        // The suite that should be used could not be opened at the last
        // attempt, for a reason that may pass (an I/O error, memory that ran
        // out, a busy file): each use of `suite` tries again, and fails with
        // the reason while it still cannot be opened; nothing goes to any
        // other file.
        unopened,
    };
    Kind kind = Kind::group;
    // The suite to use; in the process's choice never null. From the rule
    // alone (defaultsFrom) null for an unopened one.
    std::shared_ptr<DefaultsSuite> suite;
    // Why the group's suite is not the one used; empty when it is, or when no
    // group is used.
    std::string groupProblem;
    // Why the standard suite could not stand in for it either.
    std::string standardProblem;
    // The file of `suite`; empty for a suite in memory or one not opened.
    std::filesystem::path file;

    // Why an unopened suite is not open: the standard suite's reason when
    // that was the one wanted, else the group's.
    const std::string& problem() const { return standardProblem.empty() ? groupProblem : standardProblem; }
};

// The group's id: as read once it could be read; until then what the
// environment or the build names, and each call asks the standard suite again.
std::string id();
bool isAvailable();
// The process's choice as it stands: once decided it never changes; while
// the suite is unopened each call tries to open it again.
DefaultsChoice defaultsChoice();
// The process's one suite, the same object for its whole life (never null):
// every use goes to the chosen suite, or, while none could be opened, tries
// to open it and fails with the reason. Any other open of the same suite
// file in this process hands back its connection rather than opening a
// second one.
std::shared_ptr<DefaultsSuite> defaults();
// id() whenever the group is usable (even when its suite did not open).
std::optional<std::string> keychainGroup();
std::string timerChangedNotification();
// The build's signing team; none when the setting is empty, never "".
std::optional<std::string> signingTeamIdentifier();

// The rules.

// The text under idDefaultsKey in `standard` when it holds one (a value of
// another kind counts as none), else the environment value when set; an empty
// result, or neither source, gives the built-in group. When the key cannot be
// read, `problem` (when given) gets the reason: the group is not known then.
std::string idFrom(const DefaultsSuite* standard, const char* environmentValue, std::string* problem = nullptr);
// None for an empty setting.
std::optional<std::string> teamIdentifierFrom(std::string_view setting);
// The group's suite (as `group` opened) when `available` and it opened;
// else, where the group's file can never be used (or no group is used), the
// standard suite (as `standard` opened), or a new in-memory suite when that
// can never be opened either. A failure of either opening that may pass
// gives the unopened kind, with no suite and its reason.
DefaultsChoice defaultsFrom(bool available, const SuiteOpening& group, const SuiteOpening& standard);
std::optional<std::string> keychainGroupFrom(bool available, const std::string& groupId);

}  // namespace horavo::AppGroup
