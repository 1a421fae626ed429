#pragma once
// The multi handle of one execution context, kept as a service of that
// context: it drives its transfers by libcurl's socket interface on the
// context's descriptors and one steady timer, on whichever of the context's
// threads runs them, one call into libcurl at a time under its mutex. It
// keeps a pool of easy handles and the connection cache. Completions are
// posted to the callers' executors once the mutex is let go. The context's
// shutdown ends every transfer, closes every connection and destroys every
// completion not yet handed over.
//
// MultiService.cpp holds the transfers' way in and out, the handles and the
// cache; MultiReadiness.cpp the sockets and the timer.

#include "platform/http/Completion.h"
#include "platform/http/Session.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace horavo::http {

struct StreamState;
struct Transfer;

// libcurl's global set-up, once per process, before its first handle.
void initCurlOnce();

class MultiService final : public boost::asio::execution_context::service {
public:
    using Clock = std::chrono::steady_clock;
    static inline boost::asio::execution_context::id id;

    explicit MultiService(boost::asio::execution_context& context);
    ~MultiService() override;

    // The multi handle of the context `executor` belongs to.
    static MultiService& of(const boost::asio::any_io_executor& executor);

    void submit(std::unique_ptr<Transfer> t);
    // A stream's reader left (see StreamState::leave).
    void postLeave(std::shared_ptr<StreamState> state);
    void shutdown() override;

    // How long a connection above the cache's floor may stay idle while
    // transfers run (about a minute; tests shorten it).
    void setIdleConnectionAge(std::chrono::milliseconds age);

private:
    static constexpr std::size_t kMinCachedConnections = 8;  // the floor the cache shrinks to
    static constexpr std::size_t kMaxCachedConnections = 256;
    static constexpr std::size_t kMaxIdleHandles = 64;
    static constexpr int kDrainRounds = 16;

    // One of libcurl's sockets, watched on the context. The descriptor never
    // closes it: libcurl does.
    struct Watch {
        Watch(const boost::asio::any_io_executor& executor, curl_socket_t s) : descriptor(executor), fd(s) {}
        ~Watch() {
            if (descriptor.is_open()) descriptor.release();
        }
        boost::asio::posix::stream_descriptor descriptor;
        curl_socket_t fd;
        int wanted = 0;  // CURL_POLL_IN, CURL_POLL_OUT or both
        bool reading = false;
        bool writing = false;
        bool gone = false;          // libcurl is done with it
        bool own = false;           // opened by onOpenSocket: closed there too
        bool idle = false;          // an open connection no transfer uses
        bool trimmed = false;       // shut down as an idle connection above the floor
        Clock::time_point idleSince{};  // when it last became idle
    };

    struct PooledHandle {
        CURL* easy;
        bool plain;  // as a plain GET left it: taken without a reset
    };

    // Holds the mutex for one round of work and posts what the round
    // completed after letting it go.
    class Round {
    public:
        explicit Round(MultiService& m) : multi_(m), lock_(m.mutex_) {}
        ~Round() {
            Handoff out;
            out.take(multi_.handoff_);
            const bool release = std::exchange(multi_.releaseDue_, false);
            lock_.unlock();
            out.post();
            if (release) multi_.postRelease();
        }
        Round(const Round&) = delete;
        Round& operator=(const Round&) = delete;

    private:
        MultiService& multi_;
        std::unique_lock<std::mutex> lock_;
    };

    // --- MultiService.cpp: transfers, handles, the cache ---
    void start(std::unique_ptr<Transfer> t);
    std::unique_ptr<Transfer> detach(CURL* easy);
    void finish(CURL* easy, CURLcode code);
    void remove(CURL* easy, const TransportError& error);
    void succeed(std::unique_ptr<Transfer> t);
    void fail(std::unique_ptr<Transfer> t, const TransportError& error);
    void done(std::unique_ptr<Transfer> t, std::exception_ptr error, Response response);
    CURL* takeHandle();
    void setHandleOptions(CURL* easy);
    void recycle(Transfer& t);
    std::size_t connectionsWanted() const;
    void setCachedConnections(std::size_t count);
    void sizeCache();
    void trim(Clock::time_point now, bool whole);

    // --- MultiReadiness.cpp: sockets and the timer ---
    static int onSocket(CURL*, curl_socket_t fd, int what, void* self, void*);
    static int onTimer(CURLM*, long ms, void* self);
    static curl_socket_t onOpenSocket(void* self, curlsocktype, curl_sockaddr* address);
    static int onCloseSocket(void* self, curl_socket_t fd);
    std::shared_ptr<Watch> newWatch(curl_socket_t fd);
    void watch(curl_socket_t fd, int what);
    void forget(curl_socket_t fd);
    void arm(const std::shared_ptr<Watch>& watch);
    void ready(const std::shared_ptr<Watch>& watch, int flag, boost::system::error_code ec);
    bool runIfReady(const std::shared_ptr<Watch>& watch);
    void readWhatIsIn();
    void drive(curl_socket_t fd, int flags);
    void settle();
    void updateTimer();
    void fired(std::uint64_t generation, boost::system::error_code ec);
    void releaseWhenIdle();
    void postRelease();
    void sweep(Clock::time_point now);

    CURLM* multi_;
    boost::asio::any_io_executor executor_;
    std::atomic<bool> hasExecutor_{false};
    std::mutex mutex_;
    bool shut_ = false;  // the context shut down: nothing runs any more
    Handoff handoff_;    // completions of the current round
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
    std::vector<std::shared_ptr<Watch>> recheck_;  // sockets to look at while ready (see readWhatIsIn)
    std::size_t waits_ = 0;                        // queued on the sockets, not yet ended
    std::vector<PooledHandle> idleHandles_;
    std::size_t cachedConnections_ = kMinCachedConnections;
    std::chrono::milliseconds idleAge_{std::chrono::seconds(60)};
    Clock::time_point nextLimit_ = Clock::time_point::max();  // no transfer's limit passes before
    Clock::time_point nextTrim_ = Clock::time_point::max();   // no idle connection ages out before
    std::optional<Clock::time_point> curlDeadline_;  // libcurl's next timeout
    bool dueNow_ = false;      // libcurl asked to run its timeouts at once
    bool kickPosted_ = false;  // a run of them is posted
    std::optional<boost::asio::steady_timer> timer_;
    std::optional<Clock::time_point> armedFor_;  // the timer's pending wait
    std::uint64_t timerGeneration_ = 0;
    bool idlePosted_ = false;
    bool releaseDue_ = false;  // posted when the round ends (see releaseWhenIdle)
    // Holds the context busy while transfers run, also between their waits.
    std::optional<boost::asio::any_io_executor> busy_;
};

}  // namespace horavo::http
