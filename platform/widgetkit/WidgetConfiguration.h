#pragma once
// One widget of a bundle: its kind, names, families, timeline provider and
// content, with the provider's entries erased to what every host can use: the
// entry's date, its JSON text and the typed entry itself for hosts that draw
// it. A widget without options of its own is declared as a
// StaticConfiguration, which converts to the erased form.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/ui/View.h"
#include "platform/widgetkit/Timeline.h"

namespace horavo::widgetkit {

struct AnyEntry {
    std::int64_t dateMs = 0;
    std::string json;
    std::shared_ptr<const void> entry;  // the provider's own entry
    const std::type_info* type = nullptr;  // of `entry`
};

// An entry as hosts carry it, with its JSON when it has been written.
template <class Entry>
AnyEntry anyEntry(Entry entry, std::string json = {}) {
    AnyEntry out;
    out.dateMs = entry.date.ms();
    out.json = std::move(json);
    out.entry = std::make_shared<const Entry>(std::move(entry));
    out.type = &typeid(Entry);
    return out;
}

struct AnyTimeline {
    std::vector<AnyEntry> entries;
    ReloadPolicy policy;
};

// The entry type a provider answers with.
template <class Provider>
using ProviderEntry = decltype(std::declval<Provider&>().placeholder(std::declval<const TimelineContext&>()));

// A widget that the user cannot configure: its kind, provider and the view it
// shows for an entry, with its gallery names and families (in gallery order).
// `encode` writes an entry's JSON for the hosts that print entries.
template <class Provider>
struct StaticConfiguration {
    using Entry = ProviderEntry<Provider>;
    std::string kind;
    std::shared_ptr<Provider> provider;
    std::function<ui::View(const Entry&)> content;
    std::string displayName;
    std::string description;
    std::vector<WidgetFamily> supportedFamilies;
    std::function<std::string(const Entry&)> encode;
};

class WidgetConfiguration {
public:
    std::string kind;
    std::string displayName;
    std::string description;
    std::vector<WidgetFamily> supportedFamilies;

    template <class Provider>
    WidgetConfiguration(StaticConfiguration<Provider> configuration);  // NOLINT: the erased form of the same widget

    // A widget without content (it draws nothing): for hosts that only
    // print entries. `provider` is shared by every request; `encode` writes
    // an entry's JSON.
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
    // The view for an entry this configuration's provider made; built anew on
    // every call, so what it reads (the appearance choice) is current. Any
    // other entry draws nothing.
    ui::View content(const AnyEntry& entry) const { return content_ ? content_(entry) : ui::EmptyView(); }

private:
    WidgetConfiguration() = default;

    std::function<ui::View(const AnyEntry&)> content_;
    std::function<AnyEntry(const TimelineContext&)> placeholder_;
    std::function<void(const TimelineContext&, std::function<void(AnyEntry)>)> snapshot_;
    std::function<void(const TimelineContext&, std::function<void(AnyTimeline)>)> timeline_;
};

template <class Provider>
WidgetConfiguration::WidgetConfiguration(StaticConfiguration<Provider> configuration) {
    using Entry = ProviderEntry<Provider>;
    auto provider = std::move(configuration.provider);
    auto erase = [encode = std::move(configuration.encode)](Entry entry) {
        std::string json = encode ? encode(entry) : std::string();
        return anyEntry(std::move(entry), std::move(json));
    };
    kind = std::move(configuration.kind);
    displayName = std::move(configuration.displayName);
    description = std::move(configuration.description);
    supportedFamilies = std::move(configuration.supportedFamilies);
    if (configuration.content) {
        // An entry of another widget's type draws nothing.
        content_ = [content = std::move(configuration.content)](const AnyEntry& entry) {
            if (!entry.entry || entry.type != &typeid(Entry)) return ui::EmptyView();
            return content(*static_cast<const Entry*>(entry.entry.get()));
        };
    }
    placeholder_ = [provider, erase](const TimelineContext& context) { return erase(provider->placeholder(context)); };
    snapshot_ = [provider, erase](const TimelineContext& context, std::function<void(AnyEntry)> completion) {
        provider->getSnapshot(context, [&](Entry entry) { completion(erase(std::move(entry))); });
    };
    timeline_ = [provider, erase](const TimelineContext& context, std::function<void(AnyTimeline)> completion) {
        provider->getTimeline(context, [erase, completion = std::move(completion)](Timeline<Entry> timeline) {
            AnyTimeline out;
            out.policy = timeline.policy;
            for (auto& entry : timeline.entries) out.entries.push_back(erase(std::move(entry)));
            completion(std::move(out));
        });
    };
}

template <class Provider, class Encode>
WidgetConfiguration WidgetConfiguration::make(std::string kind, std::string displayName, std::string description,
                                              std::vector<WidgetFamily> families, std::shared_ptr<Provider> provider,
                                              Encode encode) {
    using Entry = ProviderEntry<Provider>;
    return StaticConfiguration<Provider>{std::move(kind),
                                         std::move(provider),
                                         nullptr,
                                         std::move(displayName),
                                         std::move(description),
                                         std::move(families),
                                         [encode](const Entry& entry) { return encode(entry); }};
}

}  // namespace horavo::widgetkit
