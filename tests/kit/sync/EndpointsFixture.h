#pragma once
// A client on the scripted loopback server, for the endpoint tests.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/url/parse.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "kit/sync/APIClient.h"
#include "tests/support/RunAwaitable.h"
#include "tests/support/TestServer.h"

namespace horavo {
// Readable failures; an error never carries a secret.
inline void PrintTo(const APIError& e, std::ostream* out) {
    *out << "APIError(kind " << int(e.kind) << ", status " << e.status << ", \"" << e.message << "\")";
}
}  // namespace horavo

namespace horavo::test {

inline boost::urls::url parseURL(std::string_view text) {
    return boost::urls::url(boost::urls::parse_uri_reference(text).value());
}

class EndpointTest : public ::testing::Test {
protected:
    EndpointTest() { client.timezone = "Europe/Prague"; }

    template <class T>
    T run(boost::asio::awaitable<T> work) {
        return runAwaitable(io, std::move(work));
    }

    // The APIError the call ends with; a failure of the test when it ends otherwise.
    APIError failure(const std::function<boost::asio::awaitable<void>()>& call) {
        try {
            run(call());
        } catch (const APIError& e) {
            return e;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not an APIError: " << e.what();
            return APIError::network("");
        }
        ADD_FAILURE() << "no APIError";
        return APIError::network("");
    }

    boost::asio::io_context io;
    TestServer server;
    APIClient client{parseURL(server.baseURL()), std::string("tok-1")};
};

}  // namespace horavo::test
