#pragma once
// The server's answers about paid AI subscriptions: the preset catalogue, the
// user's subscription periods with the server's figures for each, and the
// analytics across periods in one view currency. Amounts are doubles in the
// named currency; tracked time is in hours.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kit/model/Codec.h"
#include "kit/model/Time.h"

namespace horavo {

// One kind of subscription a period can be recorded from; identified by `id`.
struct AIPreset {
    std::string id;
    std::string name;
    std::optional<std::string> providerKey = std::nullopt;
    std::optional<bool> isBuiltIn = std::nullopt;  // false and absent differ
    std::optional<int64_t> sortOrder = std::nullopt;

    friend bool operator==(const AIPreset&, const AIPreset&) = default;

    static constexpr auto fields = std::tuple{
        field("id", &AIPreset::id),
        field("name", &AIPreset::name),
        optional("providerKey", &AIPreset::providerKey),
        optional("isBuiltIn", &AIPreset::isBuiltIn),
        optional("sortOrder", &AIPreset::sortOrder),
    };
};

// The server's figures for one period, measured over its window.
struct AIPeriodMetrics {
    int64_t tasksWithTrackedTime = 0;
    double trackedHours = 0;
    int64_t eventsInWindow = 0;
    int64_t durationDays = 0;
    bool isActive = false;

    friend bool operator==(const AIPeriodMetrics&, const AIPeriodMetrics&) = default;

    static constexpr auto fields = std::tuple{
        field("tasksWithTrackedTime", &AIPeriodMetrics::tasksWithTrackedTime),
        field("trackedHours", &AIPeriodMetrics::trackedHours),
        field("eventsInWindow", &AIPeriodMetrics::eventsInWindow),
        field("durationDays", &AIPeriodMetrics::durationDays),
        field("isActive", &AIPeriodMetrics::isActive),
    };
};

// One recorded subscription period; identified by `id`.
struct AIPeriod {
    static constexpr std::string_view recurringMonthlyKind = "recurring_monthly";

    std::string id;
    std::optional<std::string> presetId = std::nullopt;
    std::string name;
    double price = 0;
    std::string currency;
    Date startsAt;
    std::optional<Date> endsAt = std::nullopt;  // absent: no set end
    std::optional<Date> depletedAt = std::nullopt;
    std::string billingKind;
    std::optional<std::string> billingCadence = std::nullopt;
    std::optional<std::string> billingEmail = std::nullopt;
    std::optional<std::string> billingProviderUrl = std::nullopt;
    std::optional<std::string> note = std::nullopt;
    std::optional<double> priceApproxCzk = std::nullopt;
    std::optional<AIPeriodMetrics> metrics = std::nullopt;
    std::optional<std::map<std::string, double>> paidEarningsByCurrency = std::nullopt;

    // Exactly "recurring_monthly", case and blanks included.
    bool isRecurring() const noexcept { return billingKind == recurringMonthlyKind; }

    friend bool operator==(const AIPeriod&, const AIPeriod&) = default;

    static constexpr auto fields = std::tuple{
        field("id", &AIPeriod::id),
        optional("presetId", &AIPeriod::presetId),
        field("name", &AIPeriod::name),
        field("price", &AIPeriod::price),
        field("currency", &AIPeriod::currency),
        field("startsAt", &AIPeriod::startsAt),
        optional("endsAt", &AIPeriod::endsAt),
        optional("depletedAt", &AIPeriod::depletedAt),
        field("billingKind", &AIPeriod::billingKind),
        optional("billingCadence", &AIPeriod::billingCadence),
        optional("billingEmail", &AIPeriod::billingEmail),
        optional("billingProviderUrl", &AIPeriod::billingProviderUrl),
        optional("note", &AIPeriod::note),
        optional("priceApproxCzk", &AIPeriod::priceApproxCzk),
        optional("metrics", &AIPeriod::metrics),
        optional("paidEarningsByCurrency", &AIPeriod::paidEarningsByCurrency),
    };
};

// The reply listing the user's periods.
struct AIPeriodsResponse {
    std::vector<AIPeriod> periods;  // in the server's order

    static constexpr auto fields = std::tuple{
        field("periods", &AIPeriodsResponse::periods),
    };
};

// The reply carrying one created or changed period.
struct AIPeriodResponse {
    AIPeriod period;

    static constexpr auto fields = std::tuple{
        field("period", &AIPeriodResponse::period),
    };
};

// Analytics across all periods, every amount in `viewCurrency`.
struct AIAnalytics {
    struct Summary {
        double lifetimeSpendInView = 0;
        double currentMonthOverlapSpendInView = 0;
        int64_t activeSubscriptions = 0;
        int64_t periodCount = 0;

        friend bool operator==(const Summary&, const Summary&) = default;

        static constexpr auto fields = std::tuple{
            field("lifetimeSpendInView", &Summary::lifetimeSpendInView),
            field("currentMonthOverlapSpendInView", &Summary::currentMonthOverlapSpendInView),
            field("activeSubscriptions", &Summary::activeSubscriptions),
            field("periodCount", &Summary::periodCount),
        };
    };

    // One month of a monthly series; the label is the server's and is not parsed.
    struct MonthPoint {
        std::string month;
        double totalInView = 0;

        friend bool operator==(const MonthPoint&, const MonthPoint&) = default;

        static constexpr auto fields = std::tuple{
            field("month", &MonthPoint::month),
            field("totalInView", &MonthPoint::totalInView),
        };
    };

    struct Ranked {
        std::string id;
        std::string name;
        double trackedHours = 0;

        friend bool operator==(const Ranked&, const Ranked&) = default;

        static constexpr auto fields = std::tuple{
            field("id", &Ranked::id),
            field("name", &Ranked::name),
            field("trackedHours", &Ranked::trackedHours),
        };
    };

    struct Rankings {
        std::vector<Ranked> mostTrackedHours;  // in the server's order

        friend bool operator==(const Rankings&, const Rankings&) = default;

        static constexpr auto fields = std::tuple{
            field("mostTrackedHours", &Rankings::mostTrackedHours),
        };
    };

    std::string viewCurrency;
    std::vector<std::string> fxMissingCurrencies;  // empty when every amount converted
    Summary summary;
    std::vector<MonthPoint> cumulativeByMonth;
    std::vector<MonthPoint> spendByMonth;
    Rankings rankings;
    std::optional<std::vector<AIPeriod>> periods = std::nullopt;  // absent and empty differ

    friend bool operator==(const AIAnalytics&, const AIAnalytics&) = default;

    static constexpr auto fields = std::tuple{
        field("viewCurrency", &AIAnalytics::viewCurrency),
        field("fxMissingCurrencies", &AIAnalytics::fxMissingCurrencies),
        field("summary", &AIAnalytics::summary),
        field("cumulativeByMonth", &AIAnalytics::cumulativeByMonth),
        field("spendByMonth", &AIAnalytics::spendByMonth),
        field("rankings", &AIAnalytics::rankings),
        optional("periods", &AIAnalytics::periods),
    };
};

}  // namespace horavo

template <>
struct std::hash<horavo::AIPreset> : horavo::Hasher {};
template <>
struct std::hash<horavo::AIPeriodMetrics> : horavo::Hasher {};
template <>
struct std::hash<horavo::AIPeriod> : horavo::Hasher {};
template <>
struct std::hash<horavo::AIAnalytics::MonthPoint> : horavo::Hasher {};
template <>
struct std::hash<horavo::AIAnalytics::Ranked> : horavo::Hasher {};
