#pragma once
// Where the host application and the widget extension share their state: the
// app-group identifier, whether the group can be used, its defaults suite, the
// keychain access group and the timer-changed notification's name.
//
// id(), isAvailable() and defaults() are worked out once per process on first
// use (safe from any thread) and never recomputed. The rules themselves are
// the pure functions below, over explicit inputs.
//
// Every process of the user must use the same file, or a change one process
// keeps is one the others never see: the standard suite stands in for the
// group's only where the group's file can never be used, which every process
// meets alike. A failure that may pass leaves the process without a suite.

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
        // The suite that should be used could not be opened this time, for a
        // reason that may pass (an I/O error, memory that ran out, a busy
        // file): `suite` fails every read, write, update and lock with that
        // reason, and nothing goes to any other file. The next process opens
        // the suite again.
        unopened,
    };
    Kind kind = Kind::group;
    // Never null.
    std::shared_ptr<DefaultsSuite> suite;
    // Why the group's suite is not the one used; empty when it is, or when no
    // group is used.
    std::string groupProblem;
    // Why the standard suite could not stand in for it either.
    std::string standardProblem;
    // The file of `suite`; empty for a suite in memory or one not opened.
    std::filesystem::path file;
};

const std::string& id();
bool isAvailable();
// The choice of the process, made once on first use. Any other open of the
// same suite file in this process hands back its connection rather than
// opening a second one.
const DefaultsChoice& defaultsChoice();
// defaultsChoice().suite: never null.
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
// gives an unopened suite with its reason.
DefaultsChoice defaultsFrom(bool available, const SuiteOpening& group, const SuiteOpening& standard);
std::optional<std::string> keychainGroupFrom(bool available, const std::string& groupId);

}  // namespace horavo::AppGroup
