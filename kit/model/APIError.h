#pragma once
// The error of every failed request to the service.

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "kit/model/JSONValue.h"

namespace horavo {

class APIError : public std::exception {
public:
    enum class Kind : uint8_t {
        network,       // no HTTP reply: the transport failed or the reply was not HTTP
        unauthorized,  // HTTP 401
        retryable,     // HTTP 408, 429, 500-599
        client,        // any other HTTP failure status
        decoding,      // a success reply whose body did not decode
    };

    Kind kind = Kind::network;
    int status = 0;                 // 0 when no HTTP reply came
    std::string message;            // for the user
    std::optional<JSONValue> json;  // the reply body when it parsed as JSON
    bool bodyIsJSON = false;        // that body was an object or an array
    bool unsent = false;            // network: nothing of the request can have reached the server

    APIError(Kind kind, int status, std::string message, std::optional<JSONValue> json = std::nullopt,
             bool bodyIsJSON = false)
        : kind(kind), status(status), message(std::move(message)), json(std::move(json)), bodyIsJSON(bodyIsJSON) {}

    // Kind network, status 0, no body.
    static APIError network(std::string message) { return APIError(Kind::network, 0, std::move(message)); }
    // The same, for a request of which nothing was sent.
    static APIError unsentRequest(std::string message) {
        APIError error = network(std::move(message));
        error.unsent = true;
        return error;
    }

    // The error of a failed HTTP reply from its status and body: the message
    // is the body's "error" text, else the trimmed body text when it is short
    // plain text, else HTTPStatus::defaultMessage(status).
    static APIError classify(int status, std::string_view data);

    // A 404 of a route the server lacks, as opposed to a record it lacks.
    bool isMissingRoute() const;

    // The user message only; never a token or a request.
    const char* what() const noexcept override { return message.c_str(); }

    friend bool operator==(const APIError& a, const APIError& b) {
        return a.kind == b.kind && a.status == b.status && a.message == b.message && a.json == b.json &&
               a.bodyIsJSON == b.bodyIsJSON && a.unsent == b.unsent;
    }
};

}  // namespace horavo
