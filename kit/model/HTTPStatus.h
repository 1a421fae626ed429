#pragma once
// Default user texts of HTTP statuses, for replies that carry no message.

#include <string>

namespace horavo::HTTPStatus {

// "Bad request" (400), "Unauthorized" (401), "Forbidden" (403), "Not found"
// (404), "Conflict" (409), "Server error (5xx)" for 500-599, else
// "Request failed (<status>)".
std::string defaultMessage(int status);

}  // namespace horavo::HTTPStatus
