#pragma once
// What a streamed transfer shares with its reader (a BodyStream). The
// transfer waits here until the first read starts it on the reader's
// context; then the transfer adds the head and the pieces as they come and
// the reader takes them.

#include "platform/http/Completion.h"
#include "platform/http/Session.h"

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace horavo::http {

struct Transfer;
class MultiService;

struct StreamState : std::enable_shared_from_this<StreamState> {
    StreamState();
    ~StreamState();

    std::mutex mutex;
    std::unique_ptr<Transfer> unstarted;  // until the first read
    MultiService* multi = nullptr;        // while the transfer runs there: told when the reader leaves
    std::optional<ResponseHead> head;
    std::deque<std::string> pieces;
    bool finished = false;
    std::exception_ptr error;
    std::atomic<bool> abandoned{false};
    std::exception_ptr cancelled;  // set by cancel(): every read fails with it
    std::unique_ptr<ResultCompletion<ResponseHead>> headWaiter;
    std::unique_ptr<ResultCompletion<std::optional<std::string>>> pieceWaiter;

    // Starts the transfer on the context of `executor` unless it started
    // already or its reader left.
    void startOn(const boost::asio::any_io_executor& executor);
    // The reader left: the transfer stops at once.
    void leave();

    // Applies a change under the mutex and adds to `out` whatever a waiting
    // reader can now take.
    template <typename Change>
    void update(Change&& change, Handoff& out) {
        std::lock_guard lock(mutex);
        change(*this);
        takeReadyLocked(out);
    }

private:
    void takeReadyLocked(Handoff& out);
};

}  // namespace horavo::http
