#pragma once
// The payment-status filter of the billing screens and of the billed-entry
// listing, which sends its raw value. Header-only so the API client can use
// it without the statistics library.

#include <array>
#include <string_view>

#include "kit/model/Codec.h"

namespace horavo::BillingMath {

enum class Status { unpaid, all, paid };

// Raw values are the case names; fromRawValue<Status> matches them exactly.
constexpr auto rawValues(Status) {
    using enum Status;
    return std::array{RawValue{unpaid, "unpaid"}, RawValue{all, "all"}, RawValue{paid, "paid"}};
}

constexpr std::string_view label(Status status) {
    switch (status) {
        case Status::unpaid: return "Unpaid";
        case Status::all: return "All";
        case Status::paid: return "Paid";
    }
    return {};
}

}  // namespace horavo::BillingMath
