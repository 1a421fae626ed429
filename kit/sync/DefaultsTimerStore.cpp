#include "kit/sync/DefaultsTimerStore.h"

#include "kit/model/Codec.h"
#include "kit/model/JSONWriter.h"

namespace horavo {

std::optional<TimerEngineState> DefaultsTimerStore::load() const {
    if (!defaults_) return std::nullopt;
    const auto data = defaults_->data(key_);
    if (!data) return std::nullopt;
    return decodeTimerEngineState(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

void DefaultsTimerStore::save(const TimerEngineState& state) {
    if (!defaults_) return;
    // The state is written whole on every commit. Growing a fresh text each
    // time (and the heap trimming after its release) cost more than the
    // write itself, so each thread keeps its last text for the capacity.
    thread_local std::string kept;
    JSONWriter json;
    kept.clear();
    json.out().swap(kept);
    try {
        // The same encoder as encodeTimerEngineState.
        JSONEncoder{}.encode(json, state);
    } catch (...) {
        json.out().swap(kept);
        return;
    }
    json.out().swap(kept);
    // The suite takes the bytes as they stand, without a copy of its own.
    defaults_->setData(key_, std::string_view(kept));
}

}  // namespace horavo
