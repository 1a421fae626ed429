/*
 * Spawns coroutine bodies on an executor for the actor templates, and makes and recognises the
 * strands that isolate them.
 */
#include "platform/runtime/Actor.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace horavo::detail {

namespace asio = boost::asio;

using Strand = asio::strand<asio::any_io_executor>;

// The caller stays suspended until the body ends, shielded or not, so runIsolated's lambdas can
// capture its locals by reference.
asio::awaitable<void> runOn(asio::any_io_executor executor, std::function<asio::awaitable<void>()> body,
                            bool shielded) {
    if (shielded) {
        // An unconnected slot: the caller's cancellation stays with the caller.
        co_await asio::co_spawn(executor, std::move(body),
                                asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    } else {
        co_await asio::co_spawn(executor, std::move(body), asio::use_awaitable);
    }
}

asio::any_io_executor makeStrand(const asio::any_io_executor& executor) { return asio::make_strand(executor); }

bool runningInStrand(const asio::any_io_executor& strand) {
    // target() matches the exact type only, so Strand must stay the type makeStrand erases; any
    // other executor gives null, hence false.
    const auto* typed = strand.target<Strand>();
    return typed != nullptr && typed->running_in_this_thread();
}

}  // namespace horavo::detail
