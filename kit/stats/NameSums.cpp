/*
 * Sums minutes per task name through small integer ids. TaskNames::intern hands out the ids,
 * NameSums collects minutes under them, and toMap orders the sums by rank, so rank must run
 * between the last intern and toMap.
 */
#include "kit/stats/NameSums.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace horavo::stats_detail {

uint32_t TaskNames::intern(std::string_view name) {
    // The size before the insertion is the next free id, so ids run from 0 without gaps and index
    // names_.
    const auto [found, added] = ids_.try_emplace(name, static_cast<uint32_t>(names_.size()));
    if (added) names_.push_back(name);
    return found->second;
}

void TaskNames::rank() {
    std::vector<uint32_t> order(names_.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return text::textLess(names_[a], names_[b]); });
    rank_.assign(names_.size(), 0);
    for (uint32_t place = 0; place < order.size(); ++place) rank_[order[place]] = place;
}

std::vector<NameSums::Sum> NameSums::takeSums() {
    // Only the slots in use are reset. A slot left set would make the next add index into the
    // emptied sums_.
    for (const Sum& sum : sums_) where_[sum.id] = NONE;
    // One allocation of the exact size; the working buffer keeps its room.
    std::vector<Sum> out(sums_.begin(), sums_.end());
    sums_.clear();
    return out;
}

void NameSums::takeInto(std::vector<Sum>& out) {
    for (const Sum& sum : sums_) where_[sum.id] = NONE;
    out.insert(out.end(), sums_.begin(), sums_.end());
    sums_.clear();
}

TaskMinutes NameSums::toMap(std::vector<Sum> sums, const TaskNames& names) {
    return toMap(std::span<Sum>(sums), names);
}

TaskMinutes NameSums::toMap(std::span<Sum> sums, const TaskNames& names) {
    std::sort(sums.begin(), sums.end(),
              [&](const Sum& a, const Sum& b) { return names.rankOf(a.id) < names.rankOf(b.id); });
    TaskMinutes::sequence_type ordered;
    ordered.reserve(sums.size());
    for (const Sum& sum : sums) ordered.emplace_back(*sum.spelling, sum.minutes);
    TaskMinutes out;
    // ordered_unique_range skips sorting and requires strictly ascending keys, so the span must
    // hold each id at most once.
    out.adopt_sequence(boost::container::ordered_unique_range, std::move(ordered));
    return out;
}

}  // namespace horavo::stats_detail
