#pragma once
// A widget centre that records each reload: "all" for a reload of every
// timeline, else the kind. Safe from any thread.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/widgetkit/WidgetCenter.h"

namespace horavo::test {

class RecordingWidgetCenter final : public widgetkit::WidgetCenter {
public:
    void reloadAllTimelines() override { record("all"); }
    void reloadTimelines(std::string_view kind) override { record(std::string(kind)); }

    std::vector<std::string> reloads() const {
        std::lock_guard guard(lock_);
        return reloads_;
    }

private:
    void record(std::string what) {
        std::lock_guard guard(lock_);
        reloads_.push_back(std::move(what));
    }
    mutable std::mutex lock_;
    std::vector<std::string> reloads_;
};

}  // namespace horavo::test
