// The conditional task list: the tag it sends, and what 200 and 304 give back.

#include <boost/asio/awaitable.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kit/sync/APIClient.h"
#include "kit/sync/Routes.h"
#include "tests/kit/sync/EndpointsFixture.h"

namespace horavo {
namespace {

namespace asio = boost::asio;
using test::Reply;

const char* const TASKS = R"([{"id":"t1","name":"Write"},{"id":"t2","name":"Read","hidden":true}])";

class TasksConditional : public test::EndpointTest {
protected:
    APIClient::ConditionalTasks list(std::optional<std::string> etag) {
        return run(client.tasksConditional(std::move(etag)));
    }
    std::optional<std::string> sentTag() const { return server.requests().back().header("If-None-Match"); }
};

TEST_F(TasksConditional, SendsTheTagOnlyWhenThereIsOne) {
    server.on("GET", "/api/tasks", Reply::json("[]"));
    list(std::nullopt);
    EXPECT_FALSE(sentTag());
    list("");
    EXPECT_FALSE(sentTag());
    // Exactly as passed: no quoting or other change.
    for (std::string tag : {"\"v1\"", "W/\"v1\"", "v1", "a, \"b\""}) {
        list(tag);
        EXPECT_EQ(sentTag(), tag);
    }
    const auto seen = server.requests().back();
    EXPECT_EQ(seen.target, "/api/tasks");
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok-1");
    EXPECT_FALSE(seen.header("Content-Type"));
}

TEST_F(TasksConditional, NotModifiedGivesNoListAndTheTagToSendNext) {
    struct Case {
        const char* name;
        Reply reply;
        std::optional<std::string> expectedTag;
    };
    const std::vector<Case> cases = {
        {"no tag in the reply", Reply::empty(304), "\"v1\""},
        {"ETag", Reply::empty(304).with("ETag", "\"v2\""), "\"v2\""},
        {"etag", Reply::empty(304).with("etag", "\"v3\""), "\"v3\""},
        {"ETAG", Reply::empty(304).with("ETAG", "\"v4\""), "\"v4\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", "/api/tasks", c.reply);
        const auto result = list("\"v1\"");
        EXPECT_FALSE(result.tasks);
        EXPECT_EQ(result.etag, c.expectedTag);
    }
}

TEST_F(TasksConditional, HeaderNamesReachTheClientAsSpelled) {
    // Guards the case test above: the server must not respell the name.
    server.on("GET", "/api/tasks", Reply::empty(304).with("etag", "x"));
    EndpointCall args;
    const http::Response reply = run(client.callWithResponse(routes::tasksConditional, std::move(args)));
    bool lowerCase = false;
    for (const auto& [name, value] : reply.headers.entries()) lowerCase = lowerCase || name == "etag";
    EXPECT_TRUE(lowerCase);
}

TEST_F(TasksConditional, AFreshListComesWithTheRepliesOwnTag) {
    server.on("GET", "/api/tasks", Reply::json(TASKS).with("Etag", "\"v9\""));
    auto result = list("\"v1\"");
    ASSERT_TRUE(result.tasks);
    ASSERT_EQ(result.tasks->size(), 2u);
    EXPECT_EQ(result.tasks->at(0).id, "t1");
    EXPECT_TRUE(result.tasks->at(1).hidden);
    EXPECT_EQ(result.etag, "\"v9\"");

    // Without a tag in the reply, the one sent is not reused.
    server.on("GET", "/api/tasks", Reply::json(TASKS));
    result = list("\"v1\"");
    ASSERT_TRUE(result.tasks);
    EXPECT_EQ(result.tasks->size(), 2u);
    EXPECT_FALSE(result.etag);
}

TEST_F(TasksConditional, FailuresAreErrorsNeverAnEmptyResult) {
    // One bad task fails the whole list.
    server.on("GET", "/api/tasks", Reply::json(R"([{"id":"t1","name":"Write"},{"id":"t2"}])").with("ETag", "v"));
    auto bad = failure([&]() -> asio::awaitable<void> { co_await client.tasksConditional("v0"); });
    EXPECT_EQ(bad, APIError(APIError::Kind::decoding, 200, "Unexpected response from server"));

    // A 200 with no body is not "not modified".
    server.on("GET", "/api/tasks", Reply::empty(200));
    bad = failure([&]() -> asio::awaitable<void> { co_await client.tasksConditional("v0"); });
    EXPECT_EQ(bad.kind, APIError::Kind::decoding);

    server.on("GET", "/api/tasks", Reply::json(R"({"error":"Slow down"})", 429));
    bad = failure([&]() -> asio::awaitable<void> { co_await client.tasksConditional("v0"); });
    EXPECT_EQ(bad.kind, APIError::Kind::retryable);
    EXPECT_EQ(bad.message, "Slow down");

    // A tag that would add header lines of its own is refused before sending,
    // as a network error: no verdict of the server.
    const std::size_t sent = server.requestCount();
    bad = failure([&]() -> asio::awaitable<void> { co_await client.tasksConditional("v1\r\nX-Evil: 1"); });
    EXPECT_EQ(bad.kind, APIError::Kind::network);
    EXPECT_EQ(bad.message, "Invalid value for header If-None-Match");
    EXPECT_EQ(bad.status, 0);
    EXPECT_EQ(server.requestCount(), sent);
}

}  // namespace
}  // namespace horavo
