#include "kit/sync/TimerEngine.h"

#include <boost/asio/this_coro.hpp>

namespace horavo {

// The sync loop: sends the queue to the server, oldest first. Sending is not
// built yet; a loop leaves at once and releases its handle, so the queue
// stays saved for a later loop or another process.
boost::asio::awaitable<void> TimerEngine::runLoop() {
    // A loop cancelled by reset() no longer owns the handle: a newer loop may.
    auto cancellation = co_await boost::asio::this_coro::cancellation_state;
    if (cancellation.cancelled() == boost::asio::cancellation_type::none) syncTask_ = {};
}

}  // namespace horavo
