#pragma once
// Internal to kit/stats: summing minutes per task name without a text
// comparison per addition. Names are numbered once (text-equal spellings
// share a number and a place in text order); sums are kept by number and
// turned into a TaskMinutes in text order at the end.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kit/stats/TaskMinutes.h"
#include "platform/text/TextCompare.h"

namespace horavo::stats_detail {

class TaskNames {
public:
    // The number of the name; the text must outlive this table.
    uint32_t intern(std::string_view name);
    // After the last intern: the place of every name in text order.
    void rank();
    uint32_t rankOf(uint32_t id) const { return rank_[id]; }
    std::size_t size() const { return names_.size(); }

private:
    std::unordered_map<std::string_view, uint32_t, text::TextHash, text::TextEqual> ids_;
    std::vector<std::string_view> names_;
    std::vector<uint32_t> rank_;
};

// The sums of one map under construction. Each name's sum is added in the
// order of the additions, as adding to the map itself would.
class NameSums {
public:
    struct Sum {
        uint32_t id;
        const std::string* spelling;  // as first added
        double minutes;
    };

    NameSums() = default;
    explicit NameSums(std::size_t nameCount) : where_(nameCount, NONE) {}

    void add(uint32_t id, const std::string& spelling, double minutes) {
        if (id >= where_.size()) where_.resize(std::size_t{id} + 1, NONE);
        uint32_t& at = where_[id];
        if (at == NONE) {
            at = static_cast<uint32_t>(sums_.size());
            sums_.push_back({id, &spelling, 0.0});
        }
        sums_[at].minutes += minutes;
    }

    bool empty() const { return sums_.empty(); }

    // The sums so far, leaving this empty for the next map.
    std::vector<Sum> takeSums();
    // The sums so far appended to `out`, leaving this empty for the next map.
    void takeInto(std::vector<Sum>& out);
    // The map of the sums, once every name is ranked (a span is sorted in place).
    static TaskMinutes toMap(std::vector<Sum> sums, const TaskNames& names);
    static TaskMinutes toMap(std::span<Sum> sums, const TaskNames& names);
    TaskMinutes take(const TaskNames& names) { return toMap(takeSums(), names); }

private:
    static constexpr uint32_t NONE = UINT32_MAX;
    std::vector<uint32_t> where_;
    std::vector<Sum> sums_;
};

}  // namespace horavo::stats_detail
