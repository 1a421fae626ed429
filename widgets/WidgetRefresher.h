#pragma once
// The extension's own refresh of stale shared data: when a timeline is asked
// for and the stored snapshots have grown old, the task list and today's team
// presence are fetched (in parallel, one client per refresh), turned into new
// snapshots and saved. Failures leave the stores as they were; only a
// session the server refused is reported (WidgetEnvironment::sessionRefused).

#include <boost/asio/awaitable.hpp>

#include <cstdint>

#include "widgets/WidgetEnvironment.h"

namespace horavo::WidgetRefresher {

inline constexpr int64_t snapshotAgeLimitMs = 1'800'000;
inline constexpr int64_t teamAgeLimitMs = 600'000;
inline constexpr std::uint64_t timeBoxNs = 12'000'000'000;
inline constexpr int64_t reloadStepMs = 900'000;

// Fetches what is stale: the widget snapshot (signed in, and older than 30
// minutes, or its heat days missing or not ending today) and, when `team`,
// the team snapshot (of another day, or older than 10 minutes). After 12 s
// the fetches are cancelled, but requests ignore that, so the refresh still
// returns only once every fetch has answered and been saved.
boost::asio::awaitable<void> refreshIfStale(WidgetEnvironment env, bool team);

// The earlier of the next local midnight (the start of the next day) and now
// + 900 s; now + 900 s when the calendar has no next day.
Date nextRefresh(const WidgetEnvironment& env, Date now);

}  // namespace horavo::WidgetRefresher
