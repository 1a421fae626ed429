// The multi handle's event loop glue: libcurl names the sockets it wants
// watched and the time of its next timeout; the context's descriptors and
// one steady timer tell it when either is due. The timer also judges the
// transfers' own limits and the idle connections' age, after what is in has
// been read.

#include "platform/http/MultiService.h"

#include "platform/http/StreamState.h"
#include "platform/http/Transfer.h"

#include <boost/asio/post.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace horavo::http {

namespace asio = boost::asio;

// --- libcurl's callbacks, all called within a libcurl call made under the
// mutex ---

int MultiService::onSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    static_cast<MultiService*>(self)->watch(fd, what);
    return 0;
}

int MultiService::onTimer(CURLM*, long ms, void* self) {
    auto* multi = static_cast<MultiService*>(self);
    if (ms < 0) {
        multi->curlDeadline_.reset();
    } else if (ms == 0) {
        multi->curlDeadline_.reset();
        multi->dueNow_ = true;
    } else {
        multi->curlDeadline_ = Clock::now() + std::chrono::milliseconds(ms);
    }
    return 0;
}

// The connections' sockets are opened and closed here, so that their watches
// can stay registered between transfers (see watch) and go before a socket
// of the same number comes.
curl_socket_t MultiService::onOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    auto* multi = static_cast<MultiService*>(self);
    if (multi->shut_) return fd;
    auto it = multi->watches_.find(fd);
    if (it == multi->watches_.end()) {
        auto watch = multi->newWatch(fd);
        if (!watch) return fd;
        it = multi->watches_.emplace(fd, std::move(watch)).first;
    }
    it->second->own = true;
    return fd;
}

// A watch of `fd` on the context; none when the descriptor cannot be
// watched (its transfer then fails on its limits).
std::shared_ptr<MultiService::Watch> MultiService::newWatch(curl_socket_t fd) {
    auto watch = std::make_shared<Watch>(executor_, fd);
    boost::system::error_code ec;
    watch->descriptor.assign(fd, ec);
    if (ec) return nullptr;
    return watch;
}

int MultiService::onCloseSocket(void* self, curl_socket_t fd) {
    static_cast<MultiService*>(self)->forget(fd);
    return ::close(fd);
}

void MultiService::watch(curl_socket_t fd, int what) {
    if (shut_) return;
    auto it = watches_.find(fd);
    if (what == CURL_POLL_REMOVE) {
        if (it == watches_.end()) return;
        // A connection's socket that libcurl keeps for a later transfer
        // stays registered until it is closed here, its wait left pending
        // for the next transfer on it, until nothing runs (see
        // releaseWhenIdle); any other goes now, as libcurl closes it itself.
        Watch& w = *it->second;
        if (!w.own) {
            forget(fd);
            return;
        }
        w.wanted = 0;
        w.idle = true;
        w.idleSince = Clock::now();
        nextTrim_ = std::min(nextTrim_, w.idleSince + idleAge_);
        return;
    }
    if (it == watches_.end()) {
        auto watch = newWatch(fd);
        if (!watch) return;
        it = watches_.emplace(fd, std::move(watch)).first;
    }
    it->second->wanted = what;
    it->second->idle = false;
    arm(it->second);
}

// libcurl is about to close the socket: stop watching it first, so that a
// socket opened later with the same number is watched anew.
void MultiService::forget(curl_socket_t fd) {
    auto it = watches_.find(fd);
    if (it == watches_.end()) return;
    std::shared_ptr<Watch> watch = std::move(it->second);
    watches_.erase(it);
    watch->gone = true;
    if (shut_) {
        watch->descriptor.release();
        return;
    }
    // Pending waits end as cancelled (and are counted off the context's
    // work); release alone would drop them.
    boost::system::error_code ec;
    watch->descriptor.cancel(ec);
    watch->descriptor.release();
}

// Queues a wait for what libcurl wants of the socket. The context's
// descriptors report edges, but a wait that starts re-registers its
// descriptor (EPOLL_CTL_MOD), which reports one that is ready already: an
// edge that passed before the wait, on another of the context's threads or
// while libcurl read, is not lost.
void MultiService::arm(const std::shared_ptr<Watch>& watch) {
    if ((watch->wanted & CURL_POLL_IN) && !watch->reading) {
        watch->reading = true;
        ++waits_;
        watch->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                     [this, watch](boost::system::error_code ec) { ready(watch, CURL_CSELECT_IN, ec); });
    }
    if ((watch->wanted & CURL_POLL_OUT) && !watch->writing) {
        watch->writing = true;
        ++waits_;
        watch->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                     [this, watch](boost::system::error_code ec) { ready(watch, CURL_CSELECT_OUT, ec); });
    }
}

void MultiService::ready(const std::shared_ptr<Watch>& watch, int flag, boost::system::error_code ec) {
    Round round(*this);
    (flag == CURL_CSELECT_IN ? watch->reading : watch->writing) = false;
    --waits_;
    if (shut_ || watch->gone) return;
    if (ec == asio::error::operation_aborted) {
        // Cancelled as nothing ran (see postRelease): libcurl may want the
        // socket again already, and its wait must be queued anew.
        arm(watch);
        settle();
        return;
    }
    const int poll = flag == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
    if (!ec && !(watch->wanted & poll)) return;
    drive(watch->fd, ec ? CURL_CSELECT_ERR : flag);
    // Queued after libcurl has read: one queued before would end at once on
    // what libcurl is about to read.
    if (!watch->gone) arm(watch);
    settle();
}

// Runs libcurl on the socket if it is ready for what libcurl wants of it
// now; true when it was.
bool MultiService::runIfReady(const std::shared_ptr<Watch>& watch) {
    if (watch->gone || !watch->wanted) return false;
    pollfd entry{watch->fd, 0, 0};
    if (watch->wanted & CURL_POLL_IN) entry.events |= POLLIN;
    if (watch->wanted & CURL_POLL_OUT) entry.events |= POLLOUT;
    if (::poll(&entry, 1, 0) != 1) return false;
    int flags = 0;
    if ((watch->wanted & CURL_POLL_IN) && (entry.revents & (POLLIN | POLLHUP | POLLERR))) flags |= CURL_CSELECT_IN;
    if ((watch->wanted & CURL_POLL_OUT) && (entry.revents & (POLLOUT | POLLHUP | POLLERR))) flags |= CURL_CSELECT_OUT;
    if (entry.revents & POLLERR) flags |= CURL_CSELECT_ERR;
    if (!flags) return false;
    drive(watch->fd, flags);
    return true;
}

// Hands libcurl every watched socket that is ready now, before any limit is
// judged: a reply that came while the context was busy is read, not timed
// out.
void MultiService::readWhatIsIn() {
    for (const auto& [fd, watch] : watches_)
        if (watch->wanted) recheck_.push_back(watch);
    settle();
}

// Runs libcurl on a socket (or its timeouts) and ends what it finished.
void MultiService::drive(curl_socket_t fd, int flags) {
    int running = 0;
    curl_multi_socket_action(multi_, fd, flags, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        finish(message->easy_handle, message->data.result);
    }
}

// After every call into libcurl: runs the timeouts libcurl wants at once and
// libcurl again on the sockets to be looked at while they are ready (see
// readWhatIsIn), then sets the timer for the next timeout. What is left
// after a few rounds goes on after what else waits on the context.
void MultiService::settle() {
    for (int round = 0; (dueNow_ || !recheck_.empty()) && round < kDrainRounds; ++round) {
        if (dueNow_) {
            dueNow_ = false;
            drive(CURL_SOCKET_TIMEOUT, 0);
        }
        std::vector<std::shared_ptr<Watch>> watches = std::exchange(recheck_, {});
        for (const auto& watch : watches) {
            if (runIfReady(watch) && !watch->gone) recheck_.push_back(watch);
        }
    }
    if ((dueNow_ || !recheck_.empty()) && !kickPosted_) {
        kickPosted_ = true;
        asio::post(executor_, [this] {
            Round round(*this);
            kickPosted_ = false;
            if (!shut_) settle();
        });
    }
    updateTimer();
}

// One timer for libcurl's timeout, the transfers' limits and the idle
// connections' age. It is moved only to an earlier time; fired early, it is
// set again.
void MultiService::updateTimer() {
    if (active_.empty()) {
        releaseWhenIdle();
        return;
    }
    if (!busy_) busy_.emplace(asio::prefer(executor_, asio::execution::outstanding_work.tracked));
    Clock::time_point want = std::min(nextLimit_, nextTrim_);
    if (curlDeadline_) want = std::min(want, *curlDeadline_);
    if (want == Clock::time_point::max() || (armedFor_ && *armedFor_ <= want)) return;
    if (!timer_) timer_.emplace(executor_);
    armedFor_ = want;
    timer_->expires_at(want);
    timer_->async_wait([this, generation = ++timerGeneration_](boost::system::error_code ec) {
        fired(generation, ec);
    });
}

void MultiService::fired(std::uint64_t generation, boost::system::error_code ec) {
    Round round(*this);
    if (shut_ || ec || generation != timerGeneration_) return;
    armedFor_.reset();
    readWhatIsIn();
    const auto now = Clock::now();
    if (curlDeadline_ && *curlDeadline_ <= now) {
        curlDeadline_.reset();
        drive(CURL_SOCKET_TIMEOUT, 0);
    }
    if (nextLimit_ <= now) sweep(now);
    if (nextTrim_ <= now) trim(now, false);
    settle();
}

// Nothing runs: the timer, the waits on idle connections and the hold on
// the context go, so that the context runs out of work, and the idle
// connections above the floor are closed, as nothing would look at them
// again. Later, not at once: it is posted after the round's completions, so
// that a caller that has just had its reply and sends the next request right
// away finds its connection still watched.
void MultiService::releaseWhenIdle() {
    if (idlePosted_ || (!armedFor_ && !busy_ && waits_ == 0)) return;
    idlePosted_ = releaseDue_ = true;
}

void MultiService::postRelease() {
    asio::post(executor_, [this] {
        Round round(*this);
        idlePosted_ = false;
        if (shut_ || !active_.empty()) return;
        if (armedFor_) {
            armedFor_.reset();
            ++timerGeneration_;
            timer_->cancel();
        }
        for (auto& [fd, watch] : watches_) {
            if (watch->wanted || !(watch->reading || watch->writing)) continue;
            // Ends as cancelled; queued again if libcurl wants the socket
            // by then (see ready).
            boost::system::error_code ec;
            watch->descriptor.cancel(ec);
        }
        trim(Clock::now(), true);
        busy_.reset();
    });
}

// Ends the transfers that ran past a limit or whose reader left.
void MultiService::sweep(Clock::time_point now) {
    std::vector<CURL*> stale;
    nextLimit_ = Clock::time_point::max();
    for (auto& [easy, t] : active_) {
        if (t->stream && t->stream->abandoned.load()) {
            stale.push_back(easy);
        } else if (auto over = t->overLimit(now)) {
            t->failure = std::move(over);
            stale.push_back(easy);
        } else {
            nextLimit_ = std::min(nextLimit_, t->nextLimit());
        }
    }
    for (CURL* easy : stale) remove(easy, TransportError(TransportError::Reason::other, "Cancelled"));
}

}  // namespace horavo::http
