#pragma once
// An asynchronous stream of values from a producer to one reader.
//
//   auto [stream, continuation] = AsyncStream<std::string>::make();
//   continuation->yield("a");      // from any thread
//   continuation->finish();        // or finish(std::make_exception_ptr(...))
//   while (auto value = co_await stream.next()) ...
//
// The reader gets the values in order, and none after a normal end; a
// finishing error is rethrown after every value yielded before it, and the
// stream then stays at its end. The buffer is unbounded, so the producer never
// waits. A waiting reader is resumed on its own executor.
//
// One reader at a time: a second next() while one waits fails with
// std::logic_error. Cancelling a waiting reader ends its wait with
// boost::system::system_error (operation_aborted) and terminates the stream.
//
// The termination handler runs exactly once, when the stream is finished or
// when the reader's side is dropped (or its wait cancelled), whichever comes
// first; set after that, it runs at once. The producer learns there that
// nobody reads any more. Yields after the end are dropped and only the first
// finish counts. The continuation's last owner letting go finishes the stream,
// so a reader is never left waiting for a producer that is gone.

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace horavo {

namespace detail {

template <class T>
class AsyncStreamState : public std::enable_shared_from_this<AsyncStreamState<T>> {
public:
    void yield(T value) {
        std::unique_ptr<Waiter> waiter;
        {
            std::lock_guard lock(mutex_);
            if (ended_) return;
            if (waiter_) {
                waiter = std::move(waiter_);
            } else {
                buffer_.push_back(std::move(value));
                return;
            }
        }
        waiter->complete(nullptr, std::optional<T>(std::move(value)));
    }

    void finish(std::exception_ptr error) {
        // The handler may drop the last owner of the continuation that called.
        auto keep = this->shared_from_this();
        std::unique_ptr<Waiter> waiter;
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            if (ended_) return;
            ended_ = true;
            // A waiting reader has nothing buffered: it gets the end now.
            if (waiter_) waiter = std::move(waiter_);
            else error_ = std::move(error);
            handler = takeHandlerLocked();
        }
        if (waiter) waiter->complete(std::move(error), std::nullopt);
        if (handler) handler();
    }

    void onTermination(std::function<void()> handler) {
        {
            std::lock_guard lock(mutex_);
            if (!terminated_) {
                handler_ = std::move(handler);
                return;
            }
        }
        if (handler) handler();
    }

    // The reader's side is gone: what is buffered goes, nothing more comes.
    void leave() { endFromReader(nullptr, false); }

    // A value, the end (none) or the finishing error when one is ready.
    bool tryTake(std::optional<T>& value, std::exception_ptr& error) {
        std::lock_guard lock(mutex_);
        if (waiter_) throw std::logic_error("AsyncStream: another reader is waiting");
        return takeLocked(value, error);
    }

    template <class Handler>
    void wait(Handler&& handler) {
        auto waiter = makeWaiter(std::forward<Handler>(handler));
        std::optional<T> value;
        std::exception_ptr error;
        {
            std::lock_guard lock(mutex_);
            if (waiter_) {
                error = std::make_exception_ptr(std::logic_error("AsyncStream: another reader is waiting"));
            } else if (!takeLocked(value, error)) {
                waiter->listenForCancellation(this->shared_from_this());
                waiter_ = std::move(waiter);
                return;
            }
        }
        waiter->complete(std::move(error), std::move(value));
    }

private:
    struct Waiter {
        virtual ~Waiter() = default;
        virtual void listenForCancellation(std::shared_ptr<AsyncStreamState> state) = 0;
        virtual void complete(std::exception_ptr error, std::optional<T> value) = 0;
    };

    // Resumes the reader by posting to its executor, which it keeps busy until
    // then.
    template <class Handler>
    struct PostingWaiter final : Waiter {
        using Executor = boost::asio::associated_executor_t<Handler>;

        explicit PostingWaiter(Handler&& h)
            : handler(std::move(h)), work(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler))) {}

        void listenForCancellation(std::shared_ptr<AsyncStreamState> state) override {
            auto slot = boost::asio::get_associated_cancellation_slot(handler);
            if (!slot.is_connected()) return;
            slot.assign([weak = std::weak_ptr<AsyncStreamState>(state)](boost::asio::cancellation_type) {
                if (auto state = weak.lock()) state->cancelWait();
            });
        }

        void complete(std::exception_ptr error, std::optional<T> value) override {
            auto executor = work.get_executor();
            // The error moves on with the reader's resumption: the producer's
            // thread keeps no share in it.
            boost::asio::post(executor, [h = std::move(handler), error = std::move(error), v = std::move(value)]() mutable {
                // On the reader's executor, where the slot is used: the wait is
                // over, so its cancellation handler goes.
                auto slot = boost::asio::get_associated_cancellation_slot(h);
                if (slot.is_connected()) slot.clear();
                std::move(h)(std::move(error), std::move(v));
            });
            work.reset();
        }

        Handler handler;
        boost::asio::executor_work_guard<Executor> work;
    };

    template <class Handler>
    static std::unique_ptr<Waiter> makeWaiter(Handler&& handler) {
        return std::make_unique<PostingWaiter<std::decay_t<Handler>>>(std::forward<Handler>(handler));
    }

    // Runs on the reader's executor when its wait is cancelled; nothing
    // happens when the wait has already ended.
    void cancelWait() {
        endFromReader(std::make_exception_ptr(
                          boost::system::system_error(boost::asio::error::operation_aborted, "AsyncStream")),
                      true);
    }

    // The stream ends from the reader's side: what is buffered goes and
    // nothing more comes; a waiting reader gets `error` (none: the end).
    void endFromReader(std::exception_ptr error, bool onlyWhileWaiting) {
        std::unique_ptr<Waiter> waiter;
        std::function<void()> handler;
        std::deque<T> dropped;
        {
            std::lock_guard lock(mutex_);
            if (onlyWhileWaiting && !waiter_) return;
            ended_ = true;
            error_ = nullptr;
            dropped.swap(buffer_);
            waiter = std::move(waiter_);
            handler = takeHandlerLocked();
        }
        if (waiter) waiter->complete(std::move(error), std::nullopt);
        if (handler) handler();
    }

    bool takeLocked(std::optional<T>& value, std::exception_ptr& error) {
        if (!buffer_.empty()) {
            value.emplace(std::move(buffer_.front()));
            buffer_.pop_front();
            return true;
        }
        if (!ended_) return false;
        error = std::exchange(error_, nullptr);  // rethrown once; the end stays
        return true;
    }

    std::function<void()> takeHandlerLocked() {
        if (terminated_) return {};
        terminated_ = true;
        return std::exchange(handler_, {});
    }

    std::mutex mutex_;
    std::deque<T> buffer_;
    bool ended_ = false;       // finished by the producer, or left by the reader
    bool terminated_ = false;  // the termination handler has been taken
    std::exception_ptr error_;
    std::function<void()> handler_;
    std::unique_ptr<Waiter> waiter_;
};

}  // namespace detail

template <class T>
class AsyncStream {
public:
    // The producer's side, shared by whoever yields.
    class Continuation {
    public:
        explicit Continuation(std::shared_ptr<detail::AsyncStreamState<T>> state) : state_(std::move(state)) {}
        ~Continuation() { state_->finish(nullptr); }
        Continuation(const Continuation&) = delete;
        Continuation& operator=(const Continuation&) = delete;

        void yield(T value) const { state_->yield(std::move(value)); }
        void finish(std::exception_ptr error = {}) const { state_->finish(std::move(error)); }
        void onTermination(std::function<void()> handler) const { state_->onTermination(std::move(handler)); }

    private:
        std::shared_ptr<detail::AsyncStreamState<T>> state_;
    };

    static std::pair<AsyncStream, std::shared_ptr<Continuation>> make() {
        auto state = std::make_shared<detail::AsyncStreamState<T>>();
        auto continuation = std::make_shared<Continuation>(state);
        return {AsyncStream(std::move(state)), std::move(continuation)};
    }

    AsyncStream(AsyncStream&& other) noexcept : state_(std::move(other.state_)) {}
    AsyncStream& operator=(AsyncStream&& other) noexcept {
        if (this != &other) {
            if (state_) state_->leave();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    AsyncStream(const AsyncStream&) = delete;
    AsyncStream& operator=(const AsyncStream&) = delete;
    ~AsyncStream() {
        if (state_) state_->leave();
    }

    // The next value, or none at the end. Rethrows the finishing error.
    boost::asio::awaitable<std::optional<T>> next() {
        // The frame keeps the state: the stream object may go while it waits.
        std::shared_ptr<detail::AsyncStreamState<T>> state = state_;
        if (!state) co_return std::nullopt;
        {
            std::optional<T> value;
            std::exception_ptr error;
            if (state->tryTake(value, error)) {
                if (error) std::rethrow_exception(error);
                co_return value;
            }
        }
        co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                       void(std::exception_ptr, std::optional<T>)>(
            [s = state.get()](auto handler) { s->wait(std::move(handler)); }, boost::asio::use_awaitable);
    }

private:
    explicit AsyncStream(std::shared_ptr<detail::AsyncStreamState<T>> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::AsyncStreamState<T>> state_;
};

}  // namespace horavo
