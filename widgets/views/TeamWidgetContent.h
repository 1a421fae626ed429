#pragma once
// The team widget's content: signed out (or the store unreadable), a small
// summary, or the member list, chosen by family. A tap anywhere opens the
// team in the host application.

#include <cstdint>
#include <optional>
#include <vector>

#include "kit/widgetdata/TeamSnapshot.h"
#include "platform/ui/View.h"

namespace horavo {

struct TeamWidgetContent {
    TeamSnapshot team;
    bool signedIn = false;
    Date now;
    // Replaces the family read from the environment when given.
    std::optional<ui::WidgetFamily> familyOverride = std::nullopt;
    // Signed out because the shared store could not be read (TeamEntry's).
    bool storeUnreadable = false;

    ui::View body() const;

    // "Team" or "Team · today", then the live count when anyone tracks.
    ui::View header(bool compact) const;
    // The team's time today.
    ui::View total() const;
    // What shows when nobody has time today.
    ui::View empty() const;
    // The small family: the total and at most two members by first name.
    std::vector<ui::View> small(const std::vector<TeamSnapshot::Member>& rows) const;
    // The list families: the total and at most `max` member rows (none for a
    // negative limit).
    std::vector<ui::View> list(const std::vector<TeamSnapshot::Member>& rows, int64_t max) const;

    // The name's first word, split at blanks only; the whole name when it has none.
    static std::string firstWord(const std::string& name);
};

}  // namespace horavo
