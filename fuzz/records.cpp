// The server's records from one parse: the root of the input (and each of
// its first members, so that one input can reach several records) decoded
// as every main record type, in the server context and the plain one. What
// decodes must encode, and that text must decode to a value that encodes to
// the same text again, with equal values (and equal hashes) from then on.

#include <concepts>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "kit/model/AISubscription.h"
#include "kit/model/Auth.h"
#include "kit/model/Billing.h"
#include "kit/model/Conversation.h"
#include "kit/model/HoravoJSON.h"
#include "kit/model/HoravoTask.h"
#include "kit/model/OverlapInfo.h"
#include "kit/model/Presence.h"
#include "kit/model/Profile.h"
#include "kit/model/Race.h"
#include "kit/model/ServerTimerState.h"
#include "kit/model/Stats.h"
#include "kit/model/TaskGroup.h"
#include "kit/model/TimeEvent.h"

using namespace horavo;

namespace {

template <class T>
void roundTrip(const JSONNode& node, const JSONDecoder& decoder, const JSONEncoder& encoder) {
    std::optional<T> value;
    try {
        value.emplace(decoder.decode<T>(node));
    } catch (const DecodingError&) {
        return;
    }
    const std::string first = encoder.encode(*value);
    std::optional<T> again;
    try {
        again.emplace(decoder.decode<T>(first));
    } catch (const DecodingError& error) {
        std::fprintf(stderr, "%s\n  does not decode again: %s\n", first.c_str(), error.what());
        HORAVO_FUZZ_CHECK(!"an encoded record decodes");
    }
    const std::string second = encoder.encode(*again);
    if (second != first) std::fprintf(stderr, "%s\n%s\n", first.c_str(), second.c_str());
    HORAVO_FUZZ_CHECK(second == first);
    const T third = decoder.decode<T>(second);
    if constexpr (std::equality_comparable<T>) HORAVO_FUZZ_CHECK(third == *again);
    if constexpr (TableRecord<T>) HORAVO_FUZZ_CHECK(hashValue(third) == hashValue(*again));
}

template <class... T>
void everyRecord(const JSONNode& node) {
    for (const auto& [decoder, encoder] : {std::pair{HoravoJSON::decoder(), HoravoJSON::encoder()},
                                           std::pair{JSONDecoder{}, JSONEncoder{}}}) {
        (roundTrip<T>(node, decoder, encoder), ...);
    }
}

void decodeAll(const JSONNode& node) {
    everyRecord<std::vector<HoravoTask>, HoravoTask, TimeEvent, std::vector<TimeEvent>, std::vector<TaskGroup>,
                TaskGroup, ServerTimerState, PresenceResponse, Profile, StatsResponse, AuthTokenResponse,
                RaceResponse, OverlapInfo, BillingSessionsResponse, BillingSummary, std::vector<PaymentRecord>,
                std::vector<BillingTaskRow>, AIPeriodsResponse, AIPeriodResponse, AIAnalytics,
                std::vector<AIPreset>, std::vector<Conversation>>(node);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<JSONDocument> document;
    try {
        document.emplace(JSONDocument::parse(text));
    } catch (const DecodingError&) {
        return 0;
    }
    const JSONNode root = document->root();
    decodeAll(root);
    std::size_t count = 0;
    for (const auto& [key, member] : root.members()) {
        if (++count > 8) break;
        decodeAll(member);
    }
    return 0;
}
