#pragma once
// The intent values the timer widget's buttons carry. The intents themselves
// run elsewhere; a button only names one with its parameters.

#include <cstdint>
#include <string>

#include "platform/intents/IntentValue.h"

namespace horavo::WidgetIntentValues {

// Toggles: stops the timer when the task is the running one, else starts it.
inline intents::IntentValue start(std::string taskId) {
    return {"WidgetStartIntent", {{"taskId", std::move(taskId)}}};
}
inline intents::IntentValue stop() { return {"WidgetStopIntent", {}}; }
inline intents::IntentValue page(int64_t delta) { return {"WidgetPageIntent", {{"delta", std::to_string(delta)}}}; }

}  // namespace horavo::WidgetIntentValues
