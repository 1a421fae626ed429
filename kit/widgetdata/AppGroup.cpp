#include "kit/widgetdata/AppGroup.h"

#include <cstdlib>
#include <mutex>

#include "kit/widgetdata/BuildSettings.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "platform/defaults/ReopeningDefaultsSuite.h"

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

// Why the group is not known: the standard suite, which may name it, could
// not be opened or read this time. Empty when the id was read.
std::string namingProblem(const SuiteOpening& standard, const std::string& unread) {
    if (standard.passing) return "the app group's name cannot be read (" + standard.problem + ")";
    if (unread.empty()) return {};
    const std::filesystem::path file = fileOf(standard.suite);
    return "the app group's name cannot be read (" + (file.empty() ? "" : file.string() + ": ") + unread + ")";
}

// The environment's name of the group; null when unset.
const char* environmentGroup() {
    static const std::string variable(idEnvironmentVariable);
    return std::getenv(variable.c_str());
}

std::string guessedId() { return idFrom(nullptr, environmentGroup()); }

// `choice` as one not opened this time: no suite, its problems as they are.
DefaultsChoice unopened(DefaultsChoice choice) {
    choice.kind = DefaultsChoice::Kind::unopened;
    return choice;
}

// The process's choice, made by attempts until one decides it: an opening
// that worked, or one that failed for good and let another suite stand in.
class Chooser {
public:
    // The choice as it stands; while undecided, one attempt at deciding it.
    DefaultsChoice attempt() {
        std::lock_guard guard(mutex_);
        if (decided_) return *decided_;
        DefaultsChoice choice = choose();
        if (choice.kind != DefaultsChoice::Kind::unopened) decided_ = choice;
        return choice;
    }

    // The id as read; while it cannot be read, none and one more attempt at
    // reading it (opening no suite of the group's).
    std::optional<std::string> name() {
        std::lock_guard guard(mutex_);
        std::string problem;
        return readName(problem);
    }

private:
    DefaultsChoice choose() {
        if (!isAvailable()) return defaultsFrom(false, SuiteOpening{}, openStandardSuite());
        // The standard suite names the group; until it could be read which
        // group is meant is not known, and no other suite may stand in for it.
        std::string problem;
        if (!readName(problem)) {
            DefaultsChoice unknown;
            unknown.groupProblem = std::move(problem);
            return unopened(std::move(unknown));
        }
        return defaultsFrom(true, openNamedSuite(*id_), standard_);
    }

    // The id, read now when it was not yet; none with the reason in
    // `problem` while it cannot be read. The caller holds the mutex.
    const std::optional<std::string>& readName(std::string& problem) {
        if (id_) return id_;
        standard_ = openStandardSuite();
        std::string unread;
        std::string found = idFrom(standard_.suite.get(), environmentGroup(), &unread);
        problem = namingProblem(standard_, unread);
        if (problem.empty()) id_ = std::move(found);
        return id_;
    }

    std::mutex mutex_;
    std::optional<std::string> id_;
    // The standard suite as the reading of the id opened it: open, or not
    // for good (a failure that may pass leaves the id unread).
    SuiteOpening standard_;
    std::optional<DefaultsChoice> decided_;
};

Chooser& chooser() {
    static Chooser value;
    return value;
}

// The one suite of the process, opened by the chooser at its uses.
const std::shared_ptr<ReopeningDefaultsSuite>& processSuite() {
    static const auto suite = std::make_shared<ReopeningDefaultsSuite>([] {
        const DefaultsChoice choice = chooser().attempt();
        return SuiteOpening{choice.suite, choice.problem(), choice.kind == DefaultsChoice::Kind::unopened};
    });
    return suite;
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
        if (group.passing) return unopened(std::move(choice));
    }
    if (standard.suite) {
        choice.kind = DefaultsChoice::Kind::standard;
        choice.suite = standard.suite;
        choice.file = fileOf(standard.suite);
        return choice;
    }
    choice.standardProblem = standard.problem;
    if (standard.passing) return unopened(std::move(choice));
    choice.kind = DefaultsChoice::Kind::memory;
    choice.suite = std::make_shared<InMemoryDefaultsSuite>();
    return choice;
}

std::optional<std::string> keychainGroupFrom(bool available, const std::string& groupId) {
    if (!available) return std::nullopt;
    return groupId;
}

std::string id() { return chooser().name().value_or(guessedId()); }

std::optional<std::string> signingTeamIdentifier() { return teamIdentifierFrom(HORAVO_SIGNING_TEAM); }

bool isAvailable() {
    static const bool value = signingTeamIdentifier().has_value();
    return value;
}

DefaultsChoice defaultsChoice() {
    DefaultsChoice choice = chooser().attempt();
    choice.suite = processSuite();
    return choice;
}

std::shared_ptr<DefaultsSuite> defaults() { return processSuite(); }

std::optional<std::string> keychainGroup() { return keychainGroupFrom(isAvailable(), id()); }

std::string timerChangedNotification() { return std::string(BuildSettings::timerChangedNotification); }

}  // namespace horavo::AppGroup
