#include "kit/model/Conversation.h"

#include <cstddef>
#include <string_view>

namespace horavo {

std::string Conversation::tabTitle() const {
    if (!title || title->empty()) return "New chat";
    const std::string_view text = *title;
    // The end of the third piece is the third space; a fourth piece exists
    // exactly when there is such a space.
    std::size_t cut = std::string_view::npos;
    std::size_t from = 0;
    for (int spaces = 0; spaces < 3; ++spaces) {
        cut = text.find(' ', from);
        if (cut == std::string_view::npos) return *title;
        from = cut + 1;
    }
    std::string out(text.substr(0, cut));
    out += "...";
    return out;
}

}  // namespace horavo
