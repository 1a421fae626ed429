#include "kit/sync/DefaultsTimerStore.h"

#include "kit/model/Codec.h"
#include "kit/model/JSONWriter.h"

namespace horavo {

namespace {

std::optional<TimerEngineState> decodeStored(const DefaultsData& data) {
    return decodeTimerEngineState(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

class SuiteClaim final : public TimerSendClaim {
public:
    explicit SuiteClaim(std::unique_ptr<DefaultsLock> lock) : lock_(std::move(lock)) {}

private:
    std::unique_ptr<DefaultsLock> lock_;
};

}  // namespace

std::optional<TimerEngineState> DefaultsTimerStore::load(std::string* unreadable) const {
    if (!defaults_) return std::nullopt;
    const DefaultsRead stored = defaults_->lookup(key_);
    if (stored.failed()) {
        if (unreadable) *unreadable = stored.failure;
        return std::nullopt;
    }
    const auto* data = stored.value ? std::get_if<DefaultsData>(&*stored.value) : nullptr;
    if (!data) return std::nullopt;
    return decodeStored(*data);
}

bool DefaultsTimerStore::update(const Change& change, std::string* problem) {
    if (!defaults_) {
        if (problem) *problem = "no defaults suite";
        return false;
    }
    bool encoded = true;
    const bool written = defaults_->update(key_, [&](std::optional<DefaultsValue> value) -> std::optional<DefaultsValue> {
        std::optional<TimerEngineState> stored;
        if (value) {
            if (const auto* data = std::get_if<DefaultsData>(&*value)) stored = decodeStored(*data);
        }
        if (!change(stored) || !stored) return std::nullopt;
        try {
            const std::string json = encodeTimerEngineState(*stored);
            return DefaultsValue(DefaultsData(json.begin(), json.end()));
        } catch (...) {
            encoded = false;  // nothing written; the old value stays
            return std::nullopt;
        }
    }, problem);
    if (!encoded && problem) *problem = "the timer's state cannot be encoded";
    return written && encoded;
}

std::unique_ptr<TimerSendClaim> DefaultsTimerStore::claimSending(std::string* problem) {
    if (!defaults_) {
        if (problem) *problem = "no defaults suite";
        return nullptr;
    }
    auto lock = defaults_->tryLock(key_, problem);
    if (!lock) return nullptr;
    return std::make_unique<SuiteClaim>(std::move(lock));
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
