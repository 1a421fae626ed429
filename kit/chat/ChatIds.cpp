/*
 * Makes random chat ids with libuuid, the message ids being cut from the UUID text.
 */
#include "kit/chat/ChatIds.h"

#include <uuid/uuid.h>

#include <array>

namespace horavo {

std::string newChatUUID() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    std::array<char, 37> text{};
    // Writes 36 characters and a terminating NUL, hence the 37 bytes.
    uuid_unparse_upper(uuid, text.data());
    return std::string(text.data(), 36);
}

// Twelve characters are eight hex digits, a hyphen and three more digits.
std::string newChatMessageId() { return "msg-" + newChatUUID().substr(0, 12); }

}  // namespace horavo
