#include "widgets/SharedStoreCheck.h"

#include "kit/widgetdata/AppGroup.h"

namespace horavo {

SharedStoreCheck checkSharedStore(std::string_view program) {
    // The process's own choice, not an opening of its own: the line names
    // the file the widgets do use.
    using Kind = AppGroup::DefaultsChoice::Kind;
    const AppGroup::DefaultsChoice choice = AppGroup::defaultsChoice();
    const std::string prefix = std::string(program) + ": warning: ";
    SharedStoreCheck check;
    switch (choice.kind) {
        case Kind::group: return {};
        case Kind::unopened:
            check.warning = prefix + "the shared store cannot be opened now (" + choice.problem() +
                            "); nothing is read from it or stored in it until it opens";
            return check;
        case Kind::standard:
            // No group is used: the standard defaults are the shared store.
            if (choice.groupProblem.empty()) return {};
            check.warning = prefix + "the shared store cannot be used (" + choice.groupProblem +
                            "); the widgets use the standard defaults in " + choice.file.string();
            return check;
        case Kind::memory:
            if (choice.groupProblem.empty()) return {};
            check.persistent = false;
            check.warning = prefix + "the shared store cannot be used (" + choice.groupProblem + "); " +
                            (choice.standardProblem == choice.groupProblem
                                 ? std::string("nothing is kept after this run")
                                 : "nor the standard defaults (" + choice.standardProblem +
                                       "); nothing is kept after this run");
            return check;
    }
    return check;
}

}  // namespace horavo
