#include "kit/sync/DefaultsTimerStore.h"

namespace horavo {

std::optional<TimerEngineState> DefaultsTimerStore::load() const {
    if (!defaults_) return std::nullopt;
    const auto data = defaults_->data(key_);
    if (!data) return std::nullopt;
    return decodeTimerEngineState(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

void DefaultsTimerStore::save(const TimerEngineState& state) {
    if (!defaults_) return;
    std::string json;
    try {
        json = encodeTimerEngineState(state);
    } catch (...) {
        return;
    }
    defaults_->setData(key_, std::string_view(json));
}

}  // namespace horavo
