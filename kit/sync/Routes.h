#pragma once
// kit/sync's route table: every route its endpoints use, one line each, named
// after the endpoint method that uses it. Adding a route is adding a line
// (Endpoint.h checks it at compile time, a path after the identifier included,
// as a fifth column); the endpoint method then hands it to APIClient::call.
// Other libraries keep their routes in tables of their own.

#include "kit/sync/Endpoint.h"

namespace horavo::routes {

using enum Id;
using enum Token;

// clang-format off
//                                         method    path                             identifier  bearer token

// Tasks and time entries
inline constexpr Route tasks             {"GET",    "/api/tasks",                      none,      sent};
inline constexpr Route tasksConditional  {"GET",    "/api/tasks",                      none,      sent};
inline constexpr Route createTask        {"POST",   "/api/tasks",                      none,      sent};
inline constexpr Route updateTask        {"PUT",    "/api/tasks/",                     appended,  sent};
inline constexpr Route hideTask          {"DELETE", "/api/tasks/",                     appended,  sent};
inline constexpr Route updateEvent       {"PUT",    "/api/events/",                    appended,  sent};
inline constexpr Route deleteEvent       {"DELETE", "/api/events/",                    appended,  sent};

// Presence, race and groups
inline constexpr Route presence          {"GET",    "/api/presence",                   none,      sent};
inline constexpr Route race              {"GET",    "/api/visualizations/race",        none,      sent};
inline constexpr Route groups            {"GET",    "/api/groups",                     none,      sent};
inline constexpr Route createGroup       {"POST",   "/api/groups",                     none,      sent};
inline constexpr Route updateGroup       {"PUT",    "/api/groups/",                    appended,  sent};
inline constexpr Route deleteGroup       {"DELETE", "/api/groups/",                    appended,  sent};

// Account, sign-in and statistics; the sign-in routes run signed out
inline constexpr Route login             {"POST",   "/api/auth/token",                 none,      omitted};
inline constexpr Route logout            {"DELETE", "/api/auth/token",                 none,      sent};
inline constexpr Route register_         {"POST",   "/api/auth/register",              none,      omitted};
inline constexpr Route forgotPassword    {"POST",   "/api/auth/forgot-password",       none,      omitted};
inline constexpr Route stats             {"GET",    "/api/stats",                      none,      sent};
inline constexpr Route profile           {"GET",    "/api/profile",                    none,      sent};
inline constexpr Route updateDisplayName {"PATCH",  "/api/profile",                    none,      sent};
inline constexpr Route changePassword    {"POST",   "/api/profile/password",           none,      sent};
inline constexpr Route deleteAccount     {"DELETE", "/api/profile",                    none,      sent};

// Timer (the timer engine's transport); the last two are the routes of older servers
inline constexpr Route timerSwitch       {"POST",   "/api/timer/switch",               none,      sent};
inline constexpr Route timerStop         {"POST",   "/api/timer/stop",                 none,      sent};
inline constexpr Route timerAdjust       {"PATCH",  "/api/timer",                      none,      sent};
inline constexpr Route timer             {"GET",    "/api/timer",                      none,      sent};
inline constexpr Route createEvent       {"POST",   "/api/events",                     none,      sent};
inline constexpr Route events            {"GET",    "/api/events",                     none,      sent};
inline constexpr Route legacyTimerStart  {"POST",   "/api/timer",                      none,      sent};
inline constexpr Route legacyTimerDelete {"DELETE", "/api/timer",                      none,      sent};

// Billing
inline constexpr Route billingTasks      {"GET",    "/api/billing/tasks",              none,      sent};
inline constexpr Route enrollBilling     {"POST",   "/api/billing/tasks",              none,      sent};
inline constexpr Route updateBilling     {"PATCH",  "/api/billing/tasks/",             appended,  sent};
inline constexpr Route removeBilling     {"DELETE", "/api/billing/tasks/",             appended,  sent};
inline constexpr Route billingSessions   {"GET",    "/api/billing/sessions",           none,      sent};
inline constexpr Route billingSummary    {"GET",    "/api/billing/summary",            none,      sent};
inline constexpr Route payments          {"GET",    "/api/billing/payments",           none,      sent};
inline constexpr Route markPaid          {"POST",   "/api/billing/payments",           none,      sent};
inline constexpr Route reopenPayment     {"DELETE", "/api/billing/payments/",          appended,  sent};

// AI subscriptions
inline constexpr Route aiPresets         {"GET",    "/api/ai-subscriptions/presets",   none,      sent};
inline constexpr Route aiPeriods         {"GET",    "/api/ai-subscriptions/periods",   none,      sent};
inline constexpr Route aiAnalytics       {"GET",    "/api/ai-subscriptions/analytics", none,      sent};
inline constexpr Route createAIPeriod    {"POST",   "/api/ai-subscriptions/periods",   none,      sent};
inline constexpr Route updateAIPeriod    {"PATCH",  "/api/ai-subscriptions/periods/",  appended,  sent};
inline constexpr Route deleteAIPeriod    {"DELETE", "/api/ai-subscriptions/periods/",  appended,  sent};
// clang-format on

}  // namespace horavo::routes
