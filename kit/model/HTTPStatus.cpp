/*
 * Maps a status to a fixed text or one built around its number.
 */
#include "kit/model/HTTPStatus.h"

namespace horavo::HTTPStatus {

std::string defaultMessage(int status) {
    switch (status) {
        case 400: return "Bad request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not found";
        case 409: return "Conflict";
        default: break;
    }
    // A 4xx without its own case, such as 422, ends as "Request failed (422)".
    if (status >= 500 && status <= 599) return "Server error (" + std::to_string(status) + ")";
    return "Request failed (" + std::to_string(status) + ")";
}

}  // namespace horavo::HTTPStatus
