#pragma once
// The widget snapshots as JSON data in a defaults suite, shared by every
// process on the same suite. Each load reads the suite afresh; nothing is
// kept in memory, and the last save from any process wins.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kit/widgetdata/TeamSnapshot.h"
#include "kit/widgetdata/WidgetSnapshot.h"
#include "platform/defaults/DefaultsSuite.h"

namespace horavo {

inline constexpr const char* WIDGET_SNAPSHOT_KEY = "horavo.widget-snapshot.v1";
inline constexpr const char* WIDGET_TEAM_KEY = "horavo.widget-team.v1";

class SnapshotStore {
public:
    explicit SnapshotStore(std::shared_ptr<DefaultsSuite> defaults) : defaults_(std::move(defaults)) {}

    // One instance per process, on the app group's defaults.
    static SnapshotStore& shared();

    // signedOut() when nothing is stored, the value is not data (text, a
    // number) or the data does not decode, or the read failed: then
    // `unreadable` (when given) gets the read's reason, since a snapshot may
    // be stored all the same. It is left as it is otherwise.
    WidgetSnapshot load(std::string* unreadable = nullptr) const;
    // Replaces the stored value; one that cannot be encoded (text that is
    // not UTF-8) writes nothing and leaves the old value. False when nothing
    // was written.
    bool save(const WidgetSnapshot& snapshot);

    // One step on the stored value (as load() reads it), with no other
    // writer between the read and the write: what `change` makes of it is
    // stored; none leaves it as it is. False when the read or the write
    // failed: `change` is not called on a value that could not be read.
    using Change = std::function<std::optional<WidgetSnapshot>(const WidgetSnapshot&)>;
    bool update(const Change& change);

    const std::string& key() const { return key_; }

private:
    std::shared_ptr<DefaultsSuite> defaults_;
    std::string key_ = WIDGET_SNAPSHOT_KEY;
};

class TeamSnapshotStore {
public:
    explicit TeamSnapshotStore(std::shared_ptr<DefaultsSuite> defaults) : defaults_(std::move(defaults)) {}

    static TeamSnapshotStore& shared();

    // TeamSnapshot::empty() when nothing usable is stored; `unreadable` as
    // SnapshotStore::load has it.
    TeamSnapshot load(std::string* unreadable = nullptr) const;
    // As SnapshotStore::save.
    bool save(const TeamSnapshot& snapshot);
    // As SnapshotStore::update.
    using Change = std::function<std::optional<TeamSnapshot>(const TeamSnapshot&)>;
    bool update(const Change& change);
    // False when the stored value could not be removed, or could not be
    // read to tell whether there is one.
    bool clear();

    const std::string& key() const { return key_; }

private:
    std::shared_ptr<DefaultsSuite> defaults_;
    std::string key_ = WIDGET_TEAM_KEY;
};

}  // namespace horavo
