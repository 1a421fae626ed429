/*
 * Fills the widget with one column that points the user to the app and opens the home link on a
 * tap; the flag changes only the hint text.
 */
#include "widgets/views/WidgetSignedOut.h"

#include "widgets/views/WidgetEnvironment.h"

namespace horavo {

using namespace ui;

View WidgetSignedOut::body() const {
    // The spacer takes the free height, so the icon stays at the top and the name and hint at the
    // bottom.
    return VStack(
               {
                   Image("timer")
                       .font(Font::system(22, FontWeight::medium))
                       .foregroundStyle(Style::of(SemanticColor::green))
                       .widgetAccentable(),
                   Spacer(),
                   Text("Horavo").font(Font::system(14, FontWeight::semibold)),
                   Text(storeUnreadable ? "The shared store cannot be read now."
                                        : "Open Horavo and sign in to start tracking.")
                       .font(Font::system(11.5))
                       .foregroundStyle(Style::secondary()),
               },
               HorizontalAlignment::leading, 4)
        .frame(FrameLimits::fill(Alignment::topLeading()))
        .widgetURL(URL::make(WidgetDeepLinks::home));
}

}  // namespace horavo
