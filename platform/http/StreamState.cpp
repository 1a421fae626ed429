#include "platform/http/StreamState.h"

#include "platform/http/MultiService.h"
#include "platform/http/Transfer.h"

namespace horavo::http {

StreamState::StreamState() = default;
StreamState::~StreamState() = default;

void StreamState::startOn(const boost::asio::any_io_executor& executor) {
    {
        std::lock_guard lock(mutex);
        if (!unstarted) return;
    }
    // Outside the state's mutex: the multi handle's is taken before it.
    MultiService& target = MultiService::of(executor);
    std::unique_ptr<Transfer> transfer;
    {
        std::lock_guard lock(mutex);
        if (!unstarted) return;
        transfer = std::move(unstarted);
        if (cancelled || abandoned.load()) return;
        multi = &target;
    }
    target.submit(std::move(transfer));
}

void StreamState::leave() {
    abandoned.store(true);
    std::unique_ptr<Transfer> transfer;  // holds this state: let go of it outside the lock
    std::lock_guard lock(mutex);
    transfer = std::move(unstarted);
    // Under the mutex: the context's shutdown clears `multi` under it too,
    // so the context is still there while this posts to it.
    if (multi) multi->postLeave(shared_from_this());
}

void StreamState::takeReadyLocked(Handoff& out) {
    if (cancelled) {
        out.add(std::move(headWaiter), cancelled, ResponseHead{});
        out.add(std::move(pieceWaiter), cancelled, std::optional<std::string>{});
        return;
    }
    if (headWaiter && (head || error)) {
        if (head) out.add(std::move(headWaiter), nullptr, ResponseHead(*head));
        else out.add(std::move(headWaiter), error, ResponseHead{});
    }
    if (pieceWaiter && (!pieces.empty() || error || finished)) {
        if (!pieces.empty()) {
            std::optional<std::string> piece = std::move(pieces.front());
            pieces.pop_front();
            out.add(std::move(pieceWaiter), nullptr, std::move(piece));
        } else {
            out.add(std::move(pieceWaiter), error, std::optional<std::string>{});
        }
    }
}

}  // namespace horavo::http
