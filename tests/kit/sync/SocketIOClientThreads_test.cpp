// The client used from many threads at once, with completions arriving on a
// thread of their own (as the network's would). Runs under ThreadSanitizer.

#include "kit/sync/SocketIOClient.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <deque>
#include <thread>

namespace horavo {
namespace {

using namespace std::chrono_literals;

// One thread that runs completions in order.
class NetworkThread {
public:
    // The worker may enter run() before this constructor returns. That works because thread_ is
    // the last member declared, so the mutex, condition variable, queue and flag already exist
    // when it starts.
    NetworkThread() : thread_([this] { run(); }) {}
    ~NetworkThread() {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex, so the worker cannot test its wait condition, miss the
            // notification and then sleep for good while the destructor waits in join().
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        changed_.notify_all();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
                // An empty queue here means stopping_ is set. Jobs still queued when the
                // destructor runs are therefore executed before the thread ends.
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Called with mutex_ released, because a job may lead back to post() on this same
            // thread, for example when a receive handler asks for the next message.
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

// A server that opens, confirms the namespace, accepts the token and pings a
// bounded number of times.
class ScriptedTask : public WebSocketTask {
public:
    explicit ScriptedTask(NetworkThread& network) : network_(network) {}

    // The open frame may be queued before the client has called receive(). pump() then holds it
    // back until there is a handler to take it.
    void resume() override { push("0{\"pingInterval\":25000,\"pingTimeout\":20000}"); }
    void receive(WebSocketReceiveHandler handler) override {
        std::lock_guard lock(mutex_);
        pending_ = std::move(handler);
        pump();
    }
    void send(std::string text, WebSocketSendHandler) override {
        std::lock_guard lock(mutex_);
        // Replies are queued under mutex_ and handed over by pump(), so the client's handler never
        // runs inside its own send() call.
        if (text == "40") {
            inbox_.push_back("40");
        } else if (text.rfind("42[\"authenticate\"", 0) == 0) {
            inbox_.push_back("42[\"auth:success\"]");
            // The first ping. The first 49 pongs below each bring another and the 50th brings
            // none, so one authentication leads to at most 50 pings.
            inbox_.push_back("2");
        } else if (text == "3" && ++pongs_ < 50) {
            inbox_.push_back("2");
        } else if (text.rfind("42[\"e\"", 0) == 0) {
            ++events_;
        }
        pump();
    }
    void cancel(std::uint16_t) override {
        std::lock_guard lock(mutex_);
        // Taking the handler out makes sure it is completed once, either by a message or by this
        // cancellation.
        if (auto handler = std::exchange(pending_, nullptr)) {
            network_.post([handler] { handler(WebSocketError::cancelled, {}); });
        }
    }
    int events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    void push(std::string text) {
        std::lock_guard lock(mutex_);
        inbox_.push_back(std::move(text));
        pump();
    }
    // Callers hold mutex_. One receive() takes one message: the handler is moved out here, so
    // further frames stay in inbox_, in order, until the client asks again.
    void pump() {
        if (!pending_ || inbox_.empty()) return;
        network_.post([handler = std::exchange(pending_, nullptr), text = std::move(inbox_.front())] {
            handler({}, WebSocketMessage{WebSocketMessageKind::text, text});
        });
        inbox_.pop_front();
    }

    NetworkThread& network_;
    std::mutex mutex_;
    WebSocketReceiveHandler pending_;
    std::deque<std::string> inbox_;
    int pongs_ = 0;
    int events_ = 0;
};

struct ScriptedSession : WebSocketSession {
    NetworkThread& network;
    // The list belongs to the test, which reads it on its own thread while the client may be
    // creating a task on another, so both sides lock this mutex.
    std::mutex& mutex;
    std::vector<std::shared_ptr<ScriptedTask>>& tasks;
    ScriptedSession(NetworkThread& n, std::mutex& m, std::vector<std::shared_ptr<ScriptedTask>>& t)
        : network(n), mutex(m), tasks(t) {}
    std::shared_ptr<WebSocketTask> webSocketTask(const std::string&) override {
        auto task = std::make_shared<ScriptedTask>(network);
        std::lock_guard lock(mutex);
        tasks.push_back(task);
        return task;
    }
    void invalidateAndCancel() override {}
};

TEST(SocketIOClientThreads, StatusCallbacksAndEmitsFromManyThreads) {
    // The network thread posts into the io_context: it must stop first.
    boost::asio::io_context io;
    NetworkThread network;
    // Keeps io.run() from returning while there is nothing to do, which could otherwise happen
    // before the client posts its first job.
    auto work = boost::asio::make_work_guard(io);
    std::vector<std::thread> runners;
    for (int i = 0; i < 2; ++i) runners.emplace_back([&] { io.run(); });

    std::mutex tasksMutex;
    std::vector<std::shared_ptr<ScriptedTask>> tasks;
    SocketIOClient::Environment environment;
    environment.queue = makeStrandQueue(io, "horavo.socket");
    environment.makeSession = [&] { return std::make_shared<ScriptedSession>(network, tasksMutex, tasks); };
    auto client = SocketIOClient::create(environment);

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SocketStatus> statuses;
    client->setOnStatus([&](SocketStatus status) {
        std::lock_guard lock(mutex);
        statuses.push_back(status);
        changed.notify_all();
    });
    client->connect("http://127.0.0.1:1", "token");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] {
            return !statuses.empty() && statuses.back() == SocketStatus::connected;
        }));
    }

    constexpr int threads = 4, perThread = 100;
    std::atomic<int> eventsSeen{0};
    std::vector<std::thread> users;
    for (int t = 0; t < threads; ++t) {
        users.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // The values are distinct, from 0 to 399: thread 2 at step 5 sends 205.
                client->emit("e", JSONValue(t * perThread + i));
                client->nudge();  // connected: does nothing
                EXPECT_EQ(client->status(), SocketStatus::connected);
                // Replaces the callback while the other threads do the same, so that unguarded
                // access to it would show up under the sanitizer.
                client->setOnEvent([&](const std::string&, const std::vector<JSONValue>&) { ++eventsSeen; });
                EXPECT_TRUE(client->onStatus());
            }
        });
    }
    for (auto& user : users) user.join();

    std::shared_ptr<ScriptedTask> task;
    {
        std::lock_guard lock(tasksMutex);
        // A single task shows that none of the 400 nudges reopened the connection and that it
        // never dropped. The copied pointer keeps the task readable after the client is gone.
        ASSERT_EQ(tasks.size(), 1u);
        task = tasks.front();
    }
    // The emits are queued behind each other; a final disconnect runs after all of them.
    client->disconnect();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return statuses.back() == SocketStatus::disconnected; }));
        // Compares the whole history, so a repeated status or a brief reconnect fails the test
        // too.
        EXPECT_EQ(statuses,
                  (std::vector<SocketStatus>{SocketStatus::connecting, SocketStatus::connected,
                                             SocketStatus::disconnected}));
    }
    EXPECT_EQ(task->events(), threads * perThread);

    client.reset();
    // Without the guard, run() returns once the remaining handlers are done. The joins below would
    // wait for ever if it were still held.
    work.reset();
    for (auto& runner : runners) runner.join();
}

}  // namespace
}  // namespace horavo
