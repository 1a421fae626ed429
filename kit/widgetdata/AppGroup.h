#pragma once
// Where the host application and the widget extension share their state: the
// app-group identifier, whether the group can be used, its defaults suite, the
// keychain access group and the timer-changed notification's name.
//
// id(), isAvailable() and defaults() are worked out once per process on first
// use (safe from any thread) and never recomputed. The rules themselves are
// the pure functions below, over explicit inputs.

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

const std::string& id();
bool isAvailable();
// The group's suite; the standard suite when the group cannot be used or its
// suite cannot be opened; an in-memory suite for the process's life when not
// even the standard suite opens. Never null. Any other open of the same
// suite file in this process (the host's check of the shared store) hands
// back this suite's connection rather than opening a second one.
std::shared_ptr<DefaultsSuite> defaults();
// id() whenever the group is usable (even when its suite did not open).
std::optional<std::string> keychainGroup();
std::string timerChangedNotification();
// The build's signing team; none when the setting is empty, never "".
std::optional<std::string> signingTeamIdentifier();

// The rules.

// The text under idDefaultsKey in `standard` when it holds one (a value of
// another kind counts as none), else the environment value when set; an empty
// result, or neither source, gives the built-in group.
std::string idFrom(const DefaultsSuite* standard, const char* environmentValue);
// None for an empty setting.
std::optional<std::string> teamIdentifierFrom(std::string_view setting);
// The suite named `groupId` when `available` and it opens, else `standard`,
// else (no standard suite) a new in-memory suite.
std::shared_ptr<DefaultsSuite> defaultsFrom(bool available, const std::string& groupId,
                                            std::shared_ptr<DefaultsSuite> standard);
std::optional<std::string> keychainGroupFrom(bool available, const std::string& groupId);

}  // namespace horavo::AppGroup
