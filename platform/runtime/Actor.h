#pragma once
// Actors: objects owned by std::shared_ptr whose state only their own strand
// touches. Each public operation is a coroutine that runs its body on the
// strand, one body at a time; bodies give way to each other only at their
// waits. The caller is resumed on its own executor, receives the result or
// the exception, and its cancellation reaches the body. (As everywhere in
// Asio, a task whose cancellation was requested fails its next co_await; a
// caller that must still act then turns off this_coro::throw_if_cancelled or
// resets its cancellation state first.)
//
//   class Counter : public Actor<Counter> {
//   public:
//       explicit Counter(boost::asio::any_io_executor ex) : Actor(ex) {}
//       boost::asio::awaitable<int> add(int n) {
//           return isolated([n](Counter& self) { return self.value_ += n; });
//       }
//   private:
//       int value_ = 0;
//   };
//
// A body may be a plain function (its result is returned) or return an
// awaitable (which is awaited on the strand). The actor stays alive until the
// body ends, whoever else lets go of it. The coroutine rules of the code base
// are in Coroutines.h.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace horavo {

namespace detail {

// Runs `body` on `executor` (co_spawn) and resumes the caller when it ends.
// With `shielded`, the caller's cancellation is not passed on to the body.
boost::asio::awaitable<void> runOn(boost::asio::any_io_executor executor,
                                   std::function<boost::asio::awaitable<void>()> body, bool shielded = false);

// A new strand over `executor`, type-erased.
boost::asio::any_io_executor makeStrand(const boost::asio::any_io_executor& executor);

// Whether the current thread is inside a handler of `strand` (made by makeStrand).
bool runningInStrand(const boost::asio::any_io_executor& strand);

template <class T>
struct AwaitableResult {
    using type = void;
    static constexpr bool isAwaitable = false;
};
template <class T, class E>
struct AwaitableResult<boost::asio::awaitable<T, E>> {
    using type = T;
    static constexpr bool isAwaitable = true;
};

}  // namespace detail

// Runs `body()` on `strand` and hands its result to the caller.
template <class F>
auto runIsolated(boost::asio::any_io_executor strand, F body, bool shielded = false) {
    using Raw = std::invoke_result_t<F&>;
    using Traits = detail::AwaitableResult<Raw>;
    using R = std::conditional_t<Traits::isAwaitable, typename Traits::type, Raw>;
    return [](boost::asio::any_io_executor strand, F body, bool shielded) -> boost::asio::awaitable<R> {
        if constexpr (std::is_void_v<R>) {
            co_await detail::runOn(
                std::move(strand),
                [&body]() -> boost::asio::awaitable<void> {
                    if constexpr (Traits::isAwaitable) co_await body();
                    else body();
                },
                shielded);
        } else {
            // R need not be default-constructible: the result travels in an optional.
            std::optional<R> out;
            co_await detail::runOn(
                std::move(strand),
                [&body, &out]() -> boost::asio::awaitable<void> {
                    if constexpr (Traits::isAwaitable) out.emplace(co_await body());
                    else out.emplace(body());
                },
                shielded);
            co_return std::move(*out);
        }
    }(std::move(strand), std::move(body), shielded);
}

// Runs `work` as a task of its own on `executor` that the caller's
// cancellation does not reach: once started it runs to its end and the caller
// receives its result (a request, for one). A caller already cancelled when
// it makes the call fails at that co_await, as Asio has it.
template <class T>
boost::asio::awaitable<T> uncancellable(boost::asio::any_io_executor executor, boost::asio::awaitable<T> work) {
    return runIsolated(
        std::move(executor), [work = std::move(work)]() mutable { return std::move(work); }, true);
}

// The same on the caller's own executor.
template <class T>
boost::asio::awaitable<T> uncancellable(boost::asio::awaitable<T> work) {
    auto executor = co_await boost::asio::this_coro::executor;
    co_return co_await uncancellable(std::move(executor), std::move(work));
}

template <class Derived>
class Actor : public std::enable_shared_from_this<Derived> {
public:
    // The actor's strand, as an executor.
    const boost::asio::any_io_executor& executor() const { return strand_; }

    // Whether the calling code runs inside the actor's isolation.
    bool inIsolation() const { return detail::runningInStrand(strand_); }

protected:
    explicit Actor(const boost::asio::any_io_executor& executor) : strand_(detail::makeStrand(executor)) {}

    // `body(Derived&)` on the strand, with the actor kept alive meanwhile.
    template <class F>
    auto isolated(F body) {
        auto self = this->shared_from_this();
        return runIsolated(strand_, [self = std::move(self), body = std::move(body)]() mutable {
            return body(*self);
        });
    }

private:
    boost::asio::any_io_executor strand_;
};

}  // namespace horavo
