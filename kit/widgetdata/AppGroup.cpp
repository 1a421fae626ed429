#include "kit/widgetdata/AppGroup.h"

#include <cstdlib>

#include "kit/widgetdata/BuildSettings.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "platform/defaults/UnopenedDefaultsSuite.h"

#ifndef HORAVO_SIGNING_TEAM
#define HORAVO_SIGNING_TEAM "HORAVO"
#endif

namespace horavo::AppGroup {

namespace {

// The file of a suite; empty for one in memory or not opened.
std::filesystem::path fileOf(const std::shared_ptr<DefaultsSuite>& suite) {
    const auto* file = dynamic_cast<const SQLiteDefaultsSuite*>(suite.get());
    return file ? file->file() : std::filesystem::path();
}

// The standard suite as this process first opened it, or why it did not open
// (no HOME, an unwritable directory, a failing disk).
const SuiteOpening& standardOpening() {
    static const SuiteOpening opening = openStandardSuite();
    return opening;
}

// The group's id, and why it is not known for sure: the standard suite, which
// may name it, could not be opened or read this time.
struct Naming {
    std::string id;
    std::string problem;
};

const Naming& naming() {
    static const Naming value = [] {
        const SuiteOpening& standard = standardOpening();
        const std::string name(idEnvironmentVariable);
        Naming found;
        std::string unread;
        found.id = idFrom(standard.suite.get(), std::getenv(name.c_str()), &unread);
        if (standard.passing) {
            found.problem = "the app group's name cannot be read (" + standard.problem + ")";
        } else if (!unread.empty()) {
            const std::filesystem::path file = fileOf(standard.suite);
            found.problem = "the app group's name cannot be read (" + (file.empty() ? "" : file.string() + ": ") +
                            unread + ")";
        }
        return found;
    }();
    return value;
}

DefaultsChoice unopened(DefaultsChoice choice, const std::string& problem) {
    choice.kind = DefaultsChoice::Kind::unopened;
    choice.suite = std::make_shared<UnopenedDefaultsSuite>(problem);
    return choice;
}

}  // namespace

std::string idFrom(const DefaultsSuite* standard, const char* environmentValue, std::string* problem) {
    std::optional<std::string> candidate;
    if (standard) {
        DefaultsRead stored = standard->lookup(idDefaultsKey);
        if (stored.failed() && problem) *problem = std::move(stored.failure);
        if (auto* text = stored.value ? std::get_if<std::string>(&*stored.value) : nullptr) candidate = std::move(*text);
    }
    if (!candidate && environmentValue) candidate = environmentValue;
    if (!candidate || candidate->empty()) return std::string(BuildSettings::appGroup);
    return *candidate;
}

std::optional<std::string> teamIdentifierFrom(std::string_view setting) {
    if (setting.empty()) return std::nullopt;
    return std::string(setting);
}

DefaultsChoice defaultsFrom(bool available, const SuiteOpening& group, const SuiteOpening& standard) {
    DefaultsChoice choice;
    if (available) {
        if (group.suite) {
            choice.suite = group.suite;
            choice.file = fileOf(group.suite);
            return choice;
        }
        choice.groupProblem = group.problem;
        if (group.passing) return unopened(std::move(choice), group.problem);
    }
    if (standard.suite) {
        choice.kind = DefaultsChoice::Kind::standard;
        choice.suite = standard.suite;
        choice.file = fileOf(standard.suite);
        return choice;
    }
    choice.standardProblem = standard.problem;
    if (standard.passing) return unopened(std::move(choice), standard.problem);
    choice.kind = DefaultsChoice::Kind::memory;
    choice.suite = std::make_shared<InMemoryDefaultsSuite>();
    return choice;
}

std::optional<std::string> keychainGroupFrom(bool available, const std::string& groupId) {
    if (!available) return std::nullopt;
    return groupId;
}

const std::string& id() { return naming().id; }

std::optional<std::string> signingTeamIdentifier() { return teamIdentifierFrom(HORAVO_SIGNING_TEAM); }

bool isAvailable() {
    static const bool value = signingTeamIdentifier().has_value();
    return value;
}

const DefaultsChoice& defaultsChoice() {
    static const DefaultsChoice choice = [] {
        if (!isAvailable()) return defaultsFrom(false, SuiteOpening{}, standardOpening());
        // Which group is not known: no other suite may stand in for it.
        if (const Naming& group = naming(); !group.problem.empty()) {
            DefaultsChoice unknown;
            unknown.groupProblem = group.problem;
            return unopened(std::move(unknown), group.problem);
        }
        return defaultsFrom(true, openNamedSuite(id()), standardOpening());
    }();
    return choice;
}

std::shared_ptr<DefaultsSuite> defaults() { return defaultsChoice().suite; }

std::optional<std::string> keychainGroup() { return keychainGroupFrom(isAvailable(), id()); }

std::string timerChangedNotification() { return std::string(BuildSettings::timerChangedNotification); }

}  // namespace horavo::AppGroup
