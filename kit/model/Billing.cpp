/*
 * Resolves a billed row's colour, asking the task's group before the task id.
 */
#include "kit/model/Billing.h"

#include "kit/model/Accent.h"

namespace horavo {

std::string BillingSessionRow::accentHex() const {
    if (taskGroup) return taskGroup->accentHex();
    return std::string(Accent::taskAccentHex(taskId));
}

}  // namespace horavo
