#pragma once
// How a transfer hands its result to the coroutine awaiting it: the result is
// set where it becomes known (often under the multi handle's mutex) and the
// handler is posted to its own executor later, once every lock is let go.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace horavo::http {

// A handler with its result, ready to be posted. Destroying it unposted
// destroys the handler (and with it the awaiting coroutine's frame).
struct Completion {
    virtual ~Completion() = default;
    virtual void post() = 0;
};

template <typename T>
struct ResultCompletion : Completion {
    void set(std::exception_ptr e, T v) {
        error = std::move(e);
        value = std::move(v);
    }
    std::exception_ptr error;
    T value{};
};

// Keeps the handler's executor busy from the start of the wait until the
// result is posted there.
template <typename T, typename Handler>
struct PostingCompletion final : ResultCompletion<T> {
    explicit PostingCompletion(Handler&& h)
        : handler(std::move(h)), work(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler))) {}

    void post() override {
        auto executor = work.get_executor();
        boost::asio::post(executor, [h = std::move(handler), e = std::move(this->error),
                                     v = std::move(this->value)]() mutable { std::move(h)(e, std::move(v)); });
        work.reset();
    }

    Handler handler;
    boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> work;
};

template <typename T, typename Handler>
std::unique_ptr<ResultCompletion<T>> makeCompletion(Handler&& handler) {
    return std::make_unique<PostingCompletion<T, std::decay_t<Handler>>>(std::forward<Handler>(handler));
}

// Completions gathered under a lock, posted after it is let go.
class Handoff {
public:
    Handoff() = default;
    Handoff(const Handoff&) = delete;
    Handoff& operator=(const Handoff&) = delete;
    ~Handoff() { post(); }

    template <typename T>
    void add(std::unique_ptr<ResultCompletion<T>> completion, std::exception_ptr error, T value) {
        if (!completion) return;
        completion->set(std::move(error), std::move(value));
        ready_.push_back(std::move(completion));
    }
    void take(Handoff& other) {
        for (auto& c : other.ready_) ready_.push_back(std::move(c));
        other.ready_.clear();
    }
    void post() {
        for (auto& c : std::exchange(ready_, {})) c->post();
    }
    // Destroys them unposted (the context is going).
    void drop() { ready_.clear(); }

private:
    std::vector<std::unique_ptr<Completion>> ready_;
};

}  // namespace horavo::http
