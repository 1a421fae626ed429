#pragma once
// What a program of the extension tells the user once, as it starts, of the
// shared store its widgets use.

#include <optional>
#include <string>
#include <string_view>

namespace horavo {

// What the process's choice of suite (AppGroup::defaultsChoice) is to be
// told as: when it is not the app group's suite, `warning` is the line
// ("<program>: warning: …") that says which file failed, why, and where the
// state goes instead (the standard defaults, memory, or nowhere until the
// suite can be opened).
struct SharedStoreCheck {
    std::optional<std::string> warning;
    // False when nothing the widgets store outlives this process.
    bool persistent = true;
};
SharedStoreCheck checkSharedStore(std::string_view program);

}  // namespace horavo
