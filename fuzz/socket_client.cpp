// The live socket client on a virtual-time queue with a scripted socket: the
// input is a script of connects, frames (any text, or one of the protocol's
// own), binary messages, failures on the current or an older connection,
// emits, disconnects, nudges, jitter values and clock moves of up to an hour. Properties:
// every delay the client schedules lies within its bounds (a reconnect
// within 0.2-7.5 s or the 15 s after an authentication error, every other
// delay within 0 s-1e9 s), a status is reported only when it changes, the
// client is disconnected with no open socket after a disconnect, and
// nothing is sent on a socket the client has closed.

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "kit/sync/SocketIOClient.h"
#include "tests/support/ManualSerialQueue.h"

using namespace horavo;
using namespace std::chrono_literals;

namespace {

struct ScriptedTask final : WebSocketTask {
    bool cancelled = false;
    bool sentAfterCancel = false;
    WebSocketReceiveHandler pending;

    void resume() override {}
    void receive(WebSocketReceiveHandler handler) override {
        HORAVO_FUZZ_CHECK(!pending);  // one receive at a time
        pending = std::move(handler);
    }
    void send(std::string, WebSocketSendHandler) override {
        if (cancelled) sentAfterCancel = true;
    }
    void cancel(std::uint16_t) override { cancelled = true; }

    void deliver(std::error_code error, WebSocketMessage message) {
        if (pending) std::exchange(pending, nullptr)(error, std::move(message));
    }
};

struct ScriptedSession final : WebSocketSession {
    std::vector<std::shared_ptr<ScriptedTask>>* tasks;
    explicit ScriptedSession(std::vector<std::shared_ptr<ScriptedTask>>* t) : tasks(t) {}
    std::shared_ptr<WebSocketTask> webSocketTask(const std::string&) override {
        tasks->push_back(std::make_shared<ScriptedTask>());
        return tasks->back();
    }
    void invalidateAndCancel() override {}
};

// The virtual-time queue, checking each delay as it is scheduled. A delay
// asked for right after a jitter draw is a reconnect.
struct CheckingQueue final : SerialQueue {
    std::shared_ptr<test::ManualSerialQueue> inner = std::make_shared<test::ManualSerialQueue>();
    bool jitterDrawn = false;

    void async(std::function<void()> block) override { inner->async(std::move(block)); }
    void asyncAfter(std::chrono::nanoseconds delay, std::shared_ptr<WorkItem> item) override {
        if (std::exchange(jitterDrawn, false))
            HORAVO_FUZZ_CHECK((delay >= 200ms && delay <= 7500ms) || delay == 15s);
        else
            HORAVO_FUZZ_CHECK(delay >= 0s && delay <= std::chrono::seconds(1000000000));
        inner->asyncAfter(delay, std::move(item));
    }
    using SerialQueue::asyncAfter;
};

const char* const FRAMES[] = {
    "0{\"sid\":\"s\",\"pingInterval\":25000,\"pingTimeout\":20000}",
    "0{\"pingInterval\":9223372036854775807,\"pingTimeout\":9223372036854775807}",
    "0{\"pingInterval\":-5,\"pingTimeout\":1e300}",
    "40{\"sid\":\"n\"}",
    "42[\"auth:success\",{\"user\":\"u\"}]",
    "42[\"auth:error\",{\"message\":\"no\"}]",
    "42[\"timer:update\",18446744073709551615]",
    "2",
    "3",
    "1",
    "41",
    "44{\"message\":\"refused\"}",
    "",
};
const char* const BASES[] = {"http://127.0.0.1:8080", "HTTPS://example.com/v1", "ftp://x", "http://[::1", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    auto queue = std::make_shared<CheckingQueue>();
    std::vector<std::shared_ptr<ScriptedTask>> tasks;
    double jitter = 0;

    SocketIOClient::Environment environment;
    environment.queue = queue;
    environment.makeSession = [&tasks] { return std::make_shared<ScriptedSession>(&tasks); };
    environment.jitter = [&] {
        queue->jitterDrawn = true;
        return jitter;
    };
    auto client = SocketIOClient::create(environment);
    std::vector<SocketStatus> statuses;
    client->setOnStatus([&](SocketStatus status) {
        HORAVO_FUZZ_CHECK(statuses.empty() || statuses.back() != status);
        statuses.push_back(status);
    });
    client->setOnEvent([](const std::string&, const std::vector<JSONValue>&) {});

    for (int step = 0; step < 256 && !input.empty(); ++step) {
        const auto task = [&]() -> ScriptedTask* {
            if (tasks.empty()) return nullptr;
            // Mostly the current connection, sometimes an older one.
            const std::size_t back = input.flag() ? input.pick(tasks.size()) : 0;
            return tasks[tasks.size() - 1 - back].get();
        };
        switch (input.pick(10)) {
            case 0: client->connect(BASES[input.pick(std::size(BASES))], input.text(16)); break;
            case 1: {
                client->disconnect();
                queue->inner->runUntilIdle();
                HORAVO_FUZZ_CHECK(client->status() == SocketStatus::disconnected);
                for (const auto& t : tasks) HORAVO_FUZZ_CHECK(t->cancelled);
                break;
            }
            case 2: client->nudge(); break;
            case 3: {
                std::string name = input.text(16);
                client->emit(std::move(name), JSONValue::parse(input.text(48)));
                break;
            }
            case 4:
                if (auto* t = task()) t->deliver({}, {WebSocketMessageKind::text, FRAMES[input.pick(std::size(FRAMES))]});
                break;
            case 5:
                if (auto* t = task()) t->deliver({}, {WebSocketMessageKind::text, input.text(96)});
                break;
            case 6:
                if (auto* t = task()) t->deliver({}, {WebSocketMessageKind::binary, input.text(8)});
                break;
            case 7:
                if (auto* t = task()) t->deliver(WebSocketError::closed, {});
                break;
            case 8: {
                // Mostly seconds, sometimes up to an hour: virtual time runs
                // every reconnect on the way, so days would take that long.
                const int64_t ms = input.flag() ? input.integer<uint16_t>() : input.integer<uint32_t>() % 3600000;
                queue->inner->advance(std::chrono::milliseconds(ms));
                break;
            }
            case 9: jitter = input.real(); break;
        }
        queue->inner->runUntilIdle();
        for (const auto& t : tasks) HORAVO_FUZZ_CHECK(!t->sentAfterCancel);
    }
    client->disconnect();
    queue->inner->runUntilIdle();
    HORAVO_FUZZ_CHECK(client->status() == SocketStatus::disconnected);
    return 0;
}
