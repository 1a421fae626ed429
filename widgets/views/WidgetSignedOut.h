#pragma once
// The view both widgets show while signed out.

#include "platform/ui/View.h"

namespace horavo {

struct WidgetSignedOut {
    ui::View body() const;
};

}  // namespace horavo
