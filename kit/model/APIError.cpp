/*
 * Turns a failed HTTP reply into an APIError and tells a missing route from a missing record. The
 * kind depends on the status alone, while classify takes the message from the first source that
 * gives a non-empty one. The parsed body stays in the error, so isMissingRoute can judge a 404
 * later without the raw reply.
 */
#include "kit/model/APIError.h"

#include "kit/model/HTTPStatus.h"
#include "platform/text/Unicode.h"

namespace horavo {

namespace {

// Plain-text bodies at or above this many characters are not shown.
constexpr std::size_t MAX_TEXT_MESSAGE = 300;

APIError::Kind kindOf(int status) {
    if (status == 401) return APIError::Kind::unauthorized;
    if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return APIError::Kind::retryable;
    return APIError::Kind::client;
}

}  // namespace

APIError APIError::classify(int status, std::string_view data) {
    std::optional<JSONValue> json = JSONValue::parse(data);
    bool bodyIsJSON = false;
    std::string message;
    if (json) {
        // A body that parses to a scalar leaves the flag false, so isMissingRoute takes its 404
        // for a missing route.
        bodyIsJSON = json->kind() == JSONValue::Kind::object || json->kind() == JSONValue::Kind::array;
        if (const JSONValue* error = (*json)["error"])
            if (const std::string* text = error->stringValue()) message = *text;
    }
    if (message.empty() && text::isValidUtf8(data)) {
        std::string trimmed = text::trimWhitespace(data);
        if (!trimmed.empty() && trimmed.front() != '<' && text::graphemeCount(trimmed) < MAX_TEXT_MESSAGE)
            message = std::move(trimmed);
    }
    if (message.empty()) message = HTTPStatus::defaultMessage(status);
    return APIError(kindOf(status), status, std::move(message), std::move(json), bodyIsJSON);
}

bool APIError::isMissingRoute() const {
    if (status != 404) return false;
    if (!bodyIsJSON) return true;
    const JSONValue* error = json ? (*json)["error"] : nullptr;
    const std::string* text = error ? error->stringValue() : nullptr;
    if (!text) return true;
    // The match is exact: "not found" in lower case would count as a missing route.
    return !(*text == "Task not found" || *text == "Not found" || *text == "Event not found" ||
             *text == "Unauthorized");
}

}  // namespace horavo
