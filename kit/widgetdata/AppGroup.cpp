#include "kit/widgetdata/AppGroup.h"

#include <cstdlib>

#include "kit/widgetdata/BuildSettings.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"

#ifndef HORAVO_SIGNING_TEAM
#define HORAVO_SIGNING_TEAM "HORAVO"
#endif

namespace horavo::AppGroup {

namespace {

// The standard suite as this process first opened it; null when it could not
// be opened (no HOME, an unwritable directory).
const std::shared_ptr<DefaultsSuite>& standardSuite() {
    static const std::shared_ptr<DefaultsSuite> suite = openStandardDefaults();
    return suite;
}

}  // namespace

std::string idFrom(const DefaultsSuite* standard, const char* environmentValue) {
    std::optional<std::string> candidate;
    if (standard) candidate = standard->string(idDefaultsKey);
    if (!candidate && environmentValue) candidate = environmentValue;
    if (!candidate || candidate->empty()) return std::string(BuildSettings::appGroup);
    return *candidate;
}

std::optional<std::string> teamIdentifierFrom(std::string_view setting) {
    if (setting.empty()) return std::nullopt;
    return std::string(setting);
}

std::shared_ptr<DefaultsSuite> defaultsFrom(bool available, const std::string& groupId,
                                            std::shared_ptr<DefaultsSuite> standard) {
    if (available) {
        if (auto suite = openDefaultsSuite(groupId)) return suite;
    }
    if (standard) return standard;
    return std::make_shared<InMemoryDefaultsSuite>();
}

std::optional<std::string> keychainGroupFrom(bool available, const std::string& groupId) {
    if (!available) return std::nullopt;
    return groupId;
}

const std::string& id() {
    static const std::string value = [] {
        const std::string name(idEnvironmentVariable);
        return idFrom(standardSuite().get(), std::getenv(name.c_str()));
    }();
    return value;
}

std::optional<std::string> signingTeamIdentifier() { return teamIdentifierFrom(HORAVO_SIGNING_TEAM); }

bool isAvailable() {
    static const bool value = signingTeamIdentifier().has_value();
    return value;
}

std::shared_ptr<DefaultsSuite> defaults() {
    static const std::shared_ptr<DefaultsSuite> suite = [] {
        const bool available = isAvailable();
        return defaultsFrom(available, available ? id() : std::string(), standardSuite());
    }();
    return suite;
}

std::optional<std::string> keychainGroup() { return keychainGroupFrom(isAvailable(), id()); }

std::string timerChangedNotification() { return std::string(BuildSettings::timerChangedNotification); }

}  // namespace horavo::AppGroup
