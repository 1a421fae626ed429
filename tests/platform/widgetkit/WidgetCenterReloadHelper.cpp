// Reloads timelines through the widget centre from a process of its own:
// `widget_center_reload_helper KIND` reloads one kind, no argument all.
#include "platform/widgetkit/WidgetCenter.h"

int main(int argc, char** argv) {
    horavo::widgetkit::NotifyingWidgetCenter center;
    if (argc > 1) {
        center.reloadTimelines(argv[1]);
    } else {
        center.reloadAllTimelines();
    }
    return 0;
}
