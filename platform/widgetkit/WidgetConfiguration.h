#pragma once
// One widget of a bundle: its kind, names, families and timeline provider,
// with the provider's entries erased to what every host can use: the entry's
// date, its JSON text and the typed entry itself for hosts that draw it.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/widgetkit/Timeline.h"

namespace horavo::widgetkit {

struct AnyEntry {
    std::int64_t dateMs = 0;
    std::string json;
    std::shared_ptr<const void> entry;  // the provider's own entry
};

struct AnyTimeline {
    std::vector<AnyEntry> entries;
    ReloadPolicy policy;
};

class WidgetConfiguration {
public:
    std::string kind;
    std::string displayName;
    std::string description;
    std::vector<WidgetFamily> supportedFamilies;

    // `provider` is shared by every request; `encode` writes an entry's JSON.
    template <class Provider, class Encode>
    static WidgetConfiguration make(std::string kind, std::string displayName, std::string description,
                                    std::vector<WidgetFamily> families, std::shared_ptr<Provider> provider,
                                    Encode encode);

    bool supports(WidgetFamily family) const {
        return std::find(supportedFamilies.begin(), supportedFamilies.end(), family) != supportedFamilies.end();
    }

    AnyEntry placeholder(const TimelineContext& context) const { return placeholder_(context); }
    void getSnapshot(const TimelineContext& context, std::function<void(AnyEntry)> completion) const {
        snapshot_(context, std::move(completion));
    }
    void getTimeline(const TimelineContext& context, std::function<void(AnyTimeline)> completion) const {
        timeline_(context, std::move(completion));
    }

private:
    std::function<AnyEntry(const TimelineContext&)> placeholder_;
    std::function<void(const TimelineContext&, std::function<void(AnyEntry)>)> snapshot_;
    std::function<void(const TimelineContext&, std::function<void(AnyTimeline)>)> timeline_;
};

template <class Provider, class Encode>
WidgetConfiguration WidgetConfiguration::make(std::string kind, std::string displayName, std::string description,
                                              std::vector<WidgetFamily> families, std::shared_ptr<Provider> provider,
                                              Encode encode) {
    using Entry = decltype(provider->placeholder(std::declval<const TimelineContext&>()));
    auto erase = [encode](Entry entry) {
        AnyEntry out;
        out.dateMs = entry.date.ms();
        out.json = encode(entry);
        out.entry = std::make_shared<const Entry>(std::move(entry));
        return out;
    };
    WidgetConfiguration configuration;
    configuration.kind = std::move(kind);
    configuration.displayName = std::move(displayName);
    configuration.description = std::move(description);
    configuration.supportedFamilies = std::move(families);
    configuration.placeholder_ = [provider, erase](const TimelineContext& context) {
        return erase(provider->placeholder(context));
    };
    configuration.snapshot_ = [provider, erase](const TimelineContext& context,
                                                std::function<void(AnyEntry)> completion) {
        provider->getSnapshot(context, [&](Entry entry) { completion(erase(std::move(entry))); });
    };
    configuration.timeline_ = [provider, erase](const TimelineContext& context,
                                                std::function<void(AnyTimeline)> completion) {
        provider->getTimeline(context, [erase, completion = std::move(completion)](Timeline<Entry> timeline) {
            AnyTimeline out;
            out.policy = timeline.policy;
            for (auto& entry : timeline.entries) out.entries.push_back(erase(std::move(entry)));
            completion(std::move(out));
        });
    };
    return configuration;
}

}  // namespace horavo::widgetkit
