/*
 * Turns a route constant and one call's arguments into a request, sends it, and hands back the
 * reply only after its status passes.
 */
#include "kit/sync/Endpoint.h"

#include "kit/sync/APIClient.h"

namespace horavo {

http::Request APIClient::routeRequest(Route route, const EndpointCall& args) const {
    std::string path(route.path);
    if (route.id == Id::appended) {
        // With "/api/conversations/" and suffix "/messages", the identifier "a/b" gives
        // "/api/conversations/a%2Fb/messages".
        path += pathSegment(args.id);
        path += route.suffix;
    }
    // A present encodedBody wins, even when empty; body is then never serialised.
    http::Request request = makeRequest(std::string(route.method), path, args.query,
                                        args.encodedBody ? args.encodedBody : serializeBody(args.body),
                                        route.token == Token::sent);
    // The session refuses header values that could smuggle further headers.
    request.headers.insert(request.headers.end(), args.headers.begin(), args.headers.end());
    return request;
}

boost::asio::awaitable<http::Response> APIClient::callWithResponse(Route route, EndpointCall args) {
    http::Request request = routeRequest(route, args);
    http::Response reply = co_await exchange(std::move(request));
    // 304 passes too, so callers may receive a reply without content.
    checkStatus(reply.status, reply.body);
    co_return reply;
}

}  // namespace horavo
