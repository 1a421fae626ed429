#pragma once
// The view both widgets show while signed out, and in its layout while the
// shared store cannot be read (whether anyone is signed in is then unknown).

#include "platform/ui/View.h"

namespace horavo {

struct WidgetSignedOut {
    // The shared store could not be read: says so in place of asking to sign in.
    bool storeUnreadable = false;

    ui::View body() const;
};

}  // namespace horavo
