/*
 * Applies the widgets' colour scheme and background, and builds the strings that link to a task or
 * tell one timer state from another.
 */
#include "widgets/views/WidgetEnvironment.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "widgets/AppearanceChoice.h"

namespace horavo {

ui::View forcedColorScheme(ui::View content, std::optional<ui::ColorScheme> scheme) {
    if (!scheme) return content;
    return content.colorScheme(*scheme);
}

ui::View horavoWidgetBackground(ui::View content, const DefaultsSuite& defaults) {
    // The scheme goes on last, so the background lies inside the subtree it forces and follows the
    // same scheme as the content.
    return forcedColorScheme(content.containerBackground(ui::Style::of(ui::SemanticColor::widgetBackground)),
                             AppearanceChoice::widgets(defaults).colorScheme());
}

std::string WidgetDeepLinks::task(std::string_view taskId) {
    // A slash in the id would otherwise split the segment, so "a/b" becomes "a%2Fb". Dots are
    // unreserved and pass through unchanged.
    std::string segment = boost::urls::encode(taskId, boost::urls::unreserved_chars);
    // Dot segments would be read as path steps.
    if (segment == ".") segment = "%2E";
    if (segment == "..") segment = "%2E%2E";
    return std::string(taskPrefix) + segment;
}

std::string idleKey(const std::optional<std::string>& runningTaskId) {
    return runningTaskId ? *runningTaskId : std::string("idle");
}

std::string idleKey(const WidgetSnapshot& s) {
    return idleKey(s.running ? std::optional<std::string>(s.running->taskId) : std::nullopt);
}

}  // namespace horavo
