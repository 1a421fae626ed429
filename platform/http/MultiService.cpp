#include "platform/http/MultiService.h"

#include "platform/http/StreamState.h"
#include "platform/http/Transfer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <sys/socket.h>

#include <algorithm>

namespace horavo::http {

namespace asio = boost::asio;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

MultiService::MultiService(asio::execution_context& context) : service(context), multi_(curl_multi_init()) {
    if (!multi_) return;
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    // libcurl sizes its connection cache by the handles added at the moment,
    // so connections closed as requests ended and new ones were opened for
    // the next. The cache follows the busiest moment instead (see sizeCache)
    // and shrinks back after it (see trim).
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(kMinCachedConnections));
}

MultiService::~MultiService() {
    shutdown();
}

MultiService& MultiService::of(const asio::any_io_executor& executor) {
    initCurlOnce();
    auto& multi = asio::use_service<MultiService>(asio::query(executor, asio::execution::context));
    if (!multi.hasExecutor_.load(std::memory_order_acquire)) {
        // The context's own executor, unwrapped from the strands the first
        // caller's may come in: the multi handle's work is tied to no caller.
        asio::any_io_executor own = executor;
        for (;;) {
            if (const auto* s = own.target<asio::strand<asio::any_io_executor>>()) own = s->get_inner_executor();
            else if (const auto* s = own.target<asio::strand<asio::io_context::executor_type>>())
                own = s->get_inner_executor();
            else break;
        }
        std::lock_guard lock(multi.mutex_);
        if (!multi.hasExecutor_.load()) {
            multi.executor_ = asio::prefer(own, asio::execution::outstanding_work.untracked);
            multi.hasExecutor_.store(true, std::memory_order_release);
        }
    }
    return multi;
}

void MultiService::setIdleConnectionAge(std::chrono::milliseconds age) {
    Round round(*this);
    idleAge_ = age;
    nextTrim_ = Clock::time_point::min();
    if (!shut_) updateTimer();
}

void MultiService::submit(std::unique_ptr<Transfer> t) {
    std::unique_ptr<Transfer> dropped;  // destroyed after the round
    Round round(*this);
    if (shut_) {
        dropped = std::move(t);  // the context is going: the completion goes with it, unrun
        return;
    }
    if (!multi_) {
        fail(std::move(t), TransportError(TransportError::Reason::other, "Could not start the request", true));
        return;
    }
    start(std::move(t));
    settle();
}

void MultiService::postLeave(std::shared_ptr<StreamState> state) {
    asio::post(executor_, [this, state = std::move(state)] {
        Round round(*this);
        if (shut_) return;
        for (auto& [easy, t] : active_) {
            if (t->stream != state) continue;
            remove(easy, TransportError(TransportError::Reason::other, "Cancelled"));
            break;
        }
        settle();
    });
}

void MultiService::shutdown() {
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers;
    std::vector<std::unique_ptr<ResultCompletion<ResponseHead>>> headWaiters;
    std::vector<std::unique_ptr<ResultCompletion<std::optional<std::string>>>> pieceWaiters;
    Handoff unposted;
    {
        std::lock_guard lock(mutex_);
        if (shut_) return;
        shut_ = true;
        unposted.take(handoff_);
        transfers.swap(active_);
        for (auto& [easy, t] : transfers) {
            if (multi_) curl_multi_remove_handle(multi_, easy);
            if (!t->stream) continue;
            std::lock_guard streamLock(t->stream->mutex);
            t->stream->multi = nullptr;
            headWaiters.push_back(std::move(t->stream->headWaiter));
            pieceWaiters.push_back(std::move(t->stream->pieceWaiter));
        }
        // libcurl's sockets stay libcurl's: let go of them, then let
        // libcurl close them.
        for (auto& [fd, watch] : watches_) {
            watch->gone = true;
            watch->descriptor.release();
        }
        watches_.clear();
        recheck_.clear();
        timer_.reset();
        busy_.reset();
    }
    // The completions go here, unrun, and with them the frames awaiting
    // them, which may hold sessions and streams.
    unposted.drop();
    headWaiters.clear();
    pieceWaiters.clear();
    transfers.clear();
    std::lock_guard lock(mutex_);
    for (const PooledHandle& h : idleHandles_) curl_easy_cleanup(h.easy);
    idleHandles_.clear();
    if (multi_) curl_multi_cleanup(std::exchange(multi_, nullptr));
}

void MultiService::start(std::unique_ptr<Transfer> t) {
    CURL* easy = takeHandle();
    if (!easy) {
        fail(std::move(t), TransportError(TransportError::Reason::other, "Could not start the request", true));
        return;
    }
    t->handoff = &handoff_;
    t->prepare(easy);
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
        fail(std::move(t), TransportError(TransportError::Reason::other, "Could not start the request", true));
        return;
    }
    const bool left = t->stream && t->stream->abandoned.load();
    nextLimit_ = std::min(nextLimit_, t->nextLimit());
    active_.emplace(easy, std::move(t));
    sizeCache();
    if (left) remove(easy, TransportError(TransportError::Reason::other, "Cancelled"));
}

// Takes a running transfer out of the table and out of libcurl; none when
// it has already gone.
std::unique_ptr<Transfer> MultiService::detach(CURL* easy) {
    auto it = active_.find(easy);
    if (it == active_.end()) return nullptr;
    std::unique_ptr<Transfer> t = std::move(it->second);
    active_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    return t;
}

void MultiService::finish(CURL* easy, CURLcode code) {
    std::unique_ptr<Transfer> t = detach(easy);
    if (!t) return;
    if (code == CURLE_OK && t->following) {
        auto error = t->redirect();
        recycle(*t);
        if (error) fail(std::move(t), *error);
        else start(std::move(t));
        return;
    }
    if (code == CURLE_OK) succeed(std::move(t));
    else fail(std::move(t), t->errorFor(code));
}

// Takes a transfer out of libcurl before its end and fails it with its own
// reason, or else `error`.
void MultiService::remove(CURL* easy, const TransportError& error) {
    std::unique_ptr<Transfer> t = detach(easy);
    if (!t) return;
    const TransportError reason = t->failure.value_or(error);
    fail(std::move(t), reason);
}

void MultiService::succeed(std::unique_ptr<Transfer> t) {
    if (!t->stream) {
        Response response = t->takeResponse();
        done(std::move(t), nullptr, std::move(response));
        return;
    }
    t->deliverHead(handoff_);
    t->stream->update([](StreamState& s) { s.finished = true; }, handoff_);
    done(std::move(t), nullptr, {});
}

void MultiService::fail(std::unique_ptr<Transfer> t, const TransportError& error) {
    auto eptr = std::make_exception_ptr(error);
    if (t->stream) t->stream->update([&](StreamState& s) { s.error = eptr; }, handoff_);
    done(std::move(t), eptr, {});
}

void MultiService::done(std::unique_ptr<Transfer> t, std::exception_ptr error, Response response) {
    auto completion = std::move(t->completion);
    if (t->stream) {
        std::lock_guard lock(t->stream->mutex);
        t->stream->multi = nullptr;
    }
    recycle(*t);
    t.reset();
    handoff_.add(std::move(completion), std::move(error), std::move(response));
}

// An easy handle from the pool or a new one, holding the options every
// transfer shares: one a plain GET left is taken as it is, any other is
// reset to libcurl's defaults first.
CURL* MultiService::takeHandle() {
    if (idleHandles_.empty()) {
        CURL* easy = curl_easy_init();
        if (easy) setHandleOptions(easy);
        return easy;
    }
    PooledHandle h = idleHandles_.back();
    idleHandles_.pop_back();
    if (!h.plain) {
        curl_easy_reset(h.easy);
        setHandleOptions(h.easy);
    }
    return h.easy;
}

void MultiService::setHandleOptions(CURL* easy) {
    Transfer::setShared(easy);
#if LIBCURL_VERSION_NUM >= 0x075700
    // A name lookup that does not answer never holds the handle's removal
    // (or the context's shutdown): its thread is left behind.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
}

// Hands the transfer's easy handle back to the pool; the transfer is no
// longer in the multi handle.
void MultiService::recycle(Transfer& t) {
    CURL* easy = std::exchange(t.easy, nullptr);
    if (!easy) return;
    if (idleHandles_.size() < kMaxIdleHandles) idleHandles_.push_back({easy, t.leavesHandlePlain()});
    else curl_easy_cleanup(easy);
}

// As many cached connections as transfers run now, within the floor and the ceiling.
std::size_t MultiService::connectionsWanted() const {
    return std::clamp(active_.size(), kMinCachedConnections, kMaxCachedConnections);
}

void MultiService::setCachedConnections(std::size_t count) {
    cachedConnections_ = count;
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(count));
}

void MultiService::sizeCache() {
    if (const std::size_t wanted = connectionsWanted(); wanted > cachedConnections_) setCachedConnections(wanted);
}

// Closes the idle connections above the floor that have been idle for the
// age (all of them when `whole`: nothing would look again later). libcurl
// finds them closed when it next looks for a connection and lets go of
// their sockets then; the cache shrinks back to what runs now, so that
// libcurl closes what returns beyond it.
void MultiService::trim(Clock::time_point now, bool whole) {
    std::vector<Watch*> idle;
    for (auto& [fd, w] : watches_)
        if (w->own && w->idle && !w->gone && !w->trimmed) idle.push_back(w.get());
    nextTrim_ = Clock::time_point::max();
    if (idle.size() <= kMinCachedConnections) return;
    std::sort(idle.begin(), idle.end(), [](const Watch* a, const Watch* b) { return a->idleSince > b->idleSince; });
    for (std::size_t i = kMinCachedConnections; i < idle.size(); ++i) {
        Watch& w = *idle[i];
        if (whole || w.idleSince + idleAge_ <= now) {
            ::shutdown(w.fd, SHUT_RDWR);
            w.trimmed = true;
        } else {
            nextTrim_ = std::min(nextTrim_, w.idleSince + idleAge_);
        }
    }
    if (const std::size_t wanted = connectionsWanted(); wanted < cachedConnections_) setCachedConnections(wanted);
}

}  // namespace horavo::http
