/*
 * Tests for under a minute first, so negative counts never reach the formatter.
 */
#include "widgets/views/MinuteText.h"

#include "kit/model/Fmt.h"
#include "kit/model/Time.h"

namespace horavo {

std::string minuteText(int64_t ms) {
    if (ms < MINUTE_MS) return "0m";
    return Fmt::durationWords(ms, false);
}

}  // namespace horavo
