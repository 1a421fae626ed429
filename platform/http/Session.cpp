#include "platform/http/Session.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <curl/curl.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace horavo::http {

namespace asio = boost::asio;

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isSafeHeaderValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void validate(const Request& request) {
    if (!isToken(request.method)) throw InvalidRequest("Invalid request method");
    if (request.url.find_first_of(std::string_view("\r\n\0 ", 4)) != std::string::npos)
        throw InvalidRequest("Invalid request URL");
    for (const auto& [name, value] : request.headers) {
        if (!isToken(name)) throw InvalidRequest("Invalid header name");
        if (!isSafeHeaderValue(value)) throw InvalidRequest("Invalid value for header " + name);
    }
}

std::string_view trimOws(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

constexpr std::size_t MAX_HEADER_BYTES = 256 * 1024;

// Redirect statuses the session follows when the reply names a Location.
bool isFollowedRedirect(long status) {
    return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// Fields that describe a request body: they go with the body.
bool isBodyHeader(std::string_view name) {
    return startsWithIgnoringCase(name, "content-") || equalsIgnoringCase(name, "transfer-encoding");
}

// Fields that carry credentials: they go only to the first scheme, host and port.
bool isCredentialHeader(std::string_view name) {
    return equalsIgnoringCase(name, "authorization") || equalsIgnoringCase(name, "cookie") ||
           equalsIgnoringCase(name, "proxy-authorization");
}

// "scheme://host:port" of a URL, the port spelt out; none for an unreadable one.
std::optional<std::string> originOf(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return std::nullopt;
    std::optional<std::string> out;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        std::string text = std::string(scheme) + "://" + host + ":" + port;
        for (char& c : text) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        out = std::move(text);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return out;
}

// A handler with its result, ready to run on its executor.
struct Delivery {
    virtual ~Delivery() = default;
    virtual void run() = 0;
};

// The deliveries of one round of the worker, posted together at its end: one

// A completion that posts its result to the awaiting coroutine's executor and
// keeps that executor busy until then. Destroying it unrun destroys the
// handler (and with it the awaiting coroutine's frame).
template <typename T>
struct Completion {
    virtual ~Completion() = default;
    virtual void complete(std::exception_ptr error, T value) = 0;
};

template <typename T, typename Handler>
struct PostingCompletion final : Completion<T> {
    explicit PostingCompletion(Handler&& h)
        : handler(std::move(h)), work(asio::make_work_guard(asio::get_associated_executor(handler))) {}

    void complete(std::exception_ptr error, T value) override {
        auto executor = work.get_executor();
        asio::post(executor, [h = std::move(handler), error, v = std::move(value)]() mutable {
            std::move(h)(error, std::move(v));
        });
        work.reset();
    }

    Handler handler;
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
};

template <typename T, typename Handler>
std::unique_ptr<Completion<T>> makeCompletion(Handler&& handler) {
    return std::make_unique<PostingCompletion<T, std::decay_t<Handler>>>(std::forward<Handler>(handler));
}

struct Transfer;
class Multi;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<std::string> Headers::get(std::string_view name) const {
    std::optional<std::string> out;
    for (const auto& [key, value] : entries_) {
        if (!equalsIgnoringCase(key, name)) continue;
        if (out) {
            *out += ", ";
            *out += value;
        } else {
            out = value;
        }
    }
    return out;
}

// What a streamed transfer shares with its reader. The transfer waits here
// until the first read starts it on the reader's context.
struct StreamState : std::enable_shared_from_this<StreamState> {
    ~StreamState();

    std::mutex mutex;
    std::unique_ptr<Transfer> unstarted;  // until the first read
    Multi* multi = nullptr;  // while the transfer runs there: told when the reader leaves
    std::optional<ResponseHead> head;
    std::deque<std::string> pieces;
    bool finished = false;
    std::exception_ptr error;
    std::atomic<bool> abandoned{false};
    std::exception_ptr cancelled;  // set by cancel(): every read fails with it
    std::unique_ptr<Completion<ResponseHead>> headWaiter;
    std::unique_ptr<Completion<std::optional<std::string>>> pieceWaiter;

    // Starts the transfer on the context of `executor` unless it started
    // already or its reader left.
    void startOn(const asio::any_io_executor& executor);
    // The reader left: the transfer stops at once.
    void leave();

    // Applies a change under the mutex, then hands whatever a waiting reader
    // can now take.
    template <typename Change>
    void update(Change&& change) {
        Ready ready;
        {
            std::lock_guard lock(mutex);
            change(*this);
            takeReadyLocked(ready);
        }
        ready.run();
    }

private:
    struct Ready {
        std::unique_ptr<Completion<ResponseHead>> head;
        ResponseHead headValue;
        std::exception_ptr headError;
        std::unique_ptr<Completion<std::optional<std::string>>> piece;
        std::optional<std::string> pieceValue;
        std::exception_ptr pieceError;

        void run() {
            if (head) head->complete(headError, std::move(headValue));
            if (piece) piece->complete(pieceError, std::move(pieceValue));
        }
    };

    void takeReadyLocked(Ready& ready) {
        if (cancelled) {
            if (headWaiter) {
                ready.head = std::move(headWaiter);
                ready.headError = cancelled;
            }
            if (pieceWaiter) {
                ready.piece = std::move(pieceWaiter);
                ready.pieceError = cancelled;
            }
            return;
        }
        if (headWaiter && (head || error)) {
            ready.head = std::move(headWaiter);
            if (head) ready.headValue = *head;
            else ready.headError = error;
        }
        if (pieceWaiter && (!pieces.empty() || error || finished)) {
            ready.piece = std::move(pieceWaiter);
            if (!pieces.empty()) {
                ready.pieceValue = std::move(pieces.front());
                pieces.pop_front();
            } else if (error) {
                ready.pieceError = error;
            }
        }
    }
};

namespace {

struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::shared_ptr<const SessionSettings> settings;
    Request request;
    Response response;
    std::chrono::milliseconds idle{};
    std::chrono::steady_clock::time_point lastActivity;
    std::size_t maxBody = 0;
    std::size_t bodyBytes = 0;
    std::size_t headerBytes = 0;
    curl_off_t uploaded = 0;
    bool inHeaders = false;  // between a status line and its blank line
    bool sawLocation = false;
    bool following = false;  // this reply is a redirect the session follows: its body is dropped
    long redirects = 0;
    std::optional<std::string> origin;  // of the first URL: credentials go there only
    bool originKnown = false;           // origin is worked out when first needed
    std::optional<std::chrono::steady_clock::time_point> deadline;  // of the whole exchange
    std::optional<TransportError> failure;  // our own reason to stop it
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<Completion<Response>> completion;  // a plain request
    std::shared_ptr<StreamState> stream;               // a streamed one
    bool headDelivered = false;

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headerList) curl_slist_free_all(headerList);
    }

    void touch() { lastActivity = std::chrono::steady_clock::now(); }

    ResponseHead currentHead() const {
        ResponseHead head;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
        head.headers = response.headers;
        char* url = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.url = url;
        return head;
    }

    void deliverHead() {
        if (!stream || headDelivered) return;
        headDelivered = true;
        ResponseHead now = currentHead();
        stream->update([&](StreamState& s) { s.head = std::move(now); });
    }
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->touch();
    t->headerBytes += n;
    if (t->headerBytes > MAX_HEADER_BYTES) {
        t->failure = TransportError(TransportError::Reason::tooLarge, "Reply headers are too large");
        return 0;
    }
    std::string_view line(data, n);
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        // A new reply (a redirect or an interim one came before): start over.
        t->response.headers = Headers();
        t->inHeaders = true;
        t->sawLocation = false;
        t->following = false;
        return n;
    }
    if (trimOws(line).empty()) {
        if (t->inHeaders) {
            t->inHeaders = false;
            long status = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
            // A followed redirect is no reply of its own: the stream gets the
            // head of the reply whose body it gives.
            t->following = status >= 200 && t->sawLocation && isFollowedRedirect(status);
            if (status >= 200 && !t->following) t->deliverHead();
        }
        return n;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t->response.headers.entries().empty()) {
        // An obsolete folded line continues the field before it.
        t->response.headers.appendToLast(trimOws(line));
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string name(trimOws(line.substr(0, colon)));
    std::string value(trimOws(line.substr(colon + 1)));
    if (equalsIgnoringCase(name, "location")) t->sawLocation = true;
    t->response.headers.add(std::move(name), std::move(value));
    return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->touch();
    if (t->stream && t->stream->abandoned.load()) return 0;
    if (n > t->maxBody - t->bodyBytes) {
        t->failure = TransportError(TransportError::Reason::tooLarge,
                                    "Reply body exceeds " + std::to_string(t->maxBody) + " bytes");
        return 0;
    }
    t->bodyBytes += n;
    if (t->following) return n;  // a redirect's own body
    if (t->stream) {
        t->deliverHead();
        if (n == 0) return 0;
        t->stream->update([&](StreamState& s) { s.pieces.emplace_back(data, n); });
    } else {
        t->response.body.append(data, n);
    }
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    // Sending the body counts as activity; received bytes are seen in the callbacks.
    if (ulnow > t->uploaded) {
        t->uploaded = ulnow;
        t->touch();
    }
    if (t->stream && t->stream->abandoned.load()) return 1;
    return 0;
}

// No connection was made, so nothing of the request left this machine.
bool neverConnected(CURLcode code) {
    return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY;
}

TransportError::Reason reasonOf(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            return TransportError::Reason::connect;
        case CURLE_OPERATION_TIMEDOUT:
            return TransportError::Reason::timeout;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
            return TransportError::Reason::tls;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return TransportError::Reason::protocol;
        case CURLE_FILESIZE_EXCEEDED:
            return TransportError::Reason::tooLarge;
        default:
            return TransportError::Reason::other;
    }
}


// The multi handle of one execution context, kept as a service of that
// context: its transfers are driven by the context's descriptors and a steady
// timer (libcurl's socket and timer callbacks), on whichever of its threads
// runs them, one at a time under the mutex. Callers' completions are posted
// to their own executors. The context's shutdown ends every transfer, closes
// every connection and destroys every completion not yet handed over.
class Multi final : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;

    explicit Multi(asio::execution_context& context) : service(context), multi_(curl_multi_init()) {
        if (!multi_) return;
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, onSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, onTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        // libcurl sizes its connection cache by the handles added at the
        // moment, so connections closed as requests ended and new ones were
        // opened for the next. The cache follows the busiest moment instead
        // (see sizeCache).
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(kMinCachedConnections));
    }

    ~Multi() override { shutdown(); }

    // The multi handle of the context `executor` belongs to.
    static Multi& of(const asio::any_io_executor& executor) {
        initCurlOnce();
        Multi& multi = asio::use_service<Multi>(asio::query(executor, asio::execution::context));
        multi.adopt(executor);
        return multi;
    }

    void submit(std::unique_ptr<Transfer> t) {
        std::unique_lock lock(mutex_);
        if (shut_ || !multi_) {
            if (!shut_) {
                lock.unlock();
                fail(std::move(t), TransportError(TransportError::Reason::other, "Could not start the request", true));
            }
            return;  // the context is going: the completion goes with it, unrun
        }
        start(std::move(t));
        settle();
    }

    // A stream's reader left (see StreamState::leave).
    void postLeave(std::shared_ptr<StreamState> state) {
        asio::post(executor_, [this, state = std::move(state)] {
            std::lock_guard lock(mutex_);
            if (shut_) return;
            for (auto& [easy, t] : active_) {
                if (t->stream != state) continue;
                remove(easy, TransportError(TransportError::Reason::other, "Cancelled"));
                break;
            }
            settle();
        });
    }

    void shutdown() override {
        std::unordered_map<CURL*, std::unique_ptr<Transfer>> transfers;
        std::vector<std::unique_ptr<Completion<ResponseHead>>> headWaiters;
        std::vector<std::unique_ptr<Completion<std::optional<std::string>>>> pieceWaiters;
        {
            std::lock_guard lock(mutex_);
            if (shut_) return;
            shut_ = true;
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
        headWaiters.clear();
        pieceWaiters.clear();
        transfers.clear();
        std::lock_guard lock(mutex_);
        for (CURL* easy : idleHandles_) curl_easy_cleanup(easy);
        idleHandles_.clear();
        if (multi_) curl_multi_cleanup(std::exchange(multi_, nullptr));
    }

private:
    static constexpr std::size_t kMinCachedConnections = 8;
    static constexpr std::size_t kMaxCachedConnections = 256;
    static constexpr std::size_t kMaxIdleHandles = 64;
    static constexpr int kDrainRounds = 16;

    // One of libcurl's sockets, watched on the context. The descriptor never
    // closes it: libcurl does.
    struct Watch {
        Watch(const asio::any_io_executor& executor, curl_socket_t s) : descriptor(executor), fd(s) {}
        ~Watch() {
            if (descriptor.is_open()) descriptor.release();
        }
        asio::posix::stream_descriptor descriptor;
        curl_socket_t fd;
        int wanted = 0;  // CURL_POLL_IN, CURL_POLL_OUT or both
        bool reading = false;
        bool writing = false;
        bool gone = false;  // libcurl is done with it
    };

    // Takes the context's own executor from the first caller's: the multi
    // handle's work is not tied to a caller's strand.
    void adopt(const asio::any_io_executor& executor) {
        std::lock_guard lock(mutex_);
        if (executor_) return;
        using IoExecutor = asio::io_context::executor_type;
        if (const auto* plain = executor.target<IoExecutor>()) executor_ = *plain;
        else if (const auto* strand = executor.target<asio::strand<IoExecutor>>()) executor_ = strand->get_inner_executor();
        else executor_ = asio::prefer(executor, asio::execution::outstanding_work.untracked);
    }

    // --- libcurl's callbacks, all called within a libcurl call made under
    // the mutex ---

    static int onSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
        static_cast<Multi*>(self)->watch(fd, what);
        return 0;
    }

    static int onTimer(CURLM*, long ms, void* self) {
        auto* multi = static_cast<Multi*>(self);
        if (ms < 0) {
            multi->curlDeadline_.reset();
        } else if (ms == 0) {
            multi->curlDeadline_.reset();
            multi->dueNow_ = true;
        } else {
            multi->curlDeadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        }
        return 0;
    }

    // The connections' sockets: opened here, closed here, so that their
    // watches can stay registered between transfers (see watch).
    static curl_socket_t onOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
        const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd < 0) return CURL_SOCKET_BAD;
        static_cast<Multi*>(self)->ownSockets_.insert(fd);
        return fd;
    }

    static int onCloseSocket(void* self, curl_socket_t fd) {
        auto* multi = static_cast<Multi*>(self);
        multi->ownSockets_.erase(fd);
        multi->forget(fd);
        return ::close(fd);
    }

    void watch(curl_socket_t fd, int what) {
        if (shut_) return;
        if (what == CURL_POLL_REMOVE) {
            // A connection's socket that libcurl keeps for a later transfer
            // stays registered, unwatched, until it is closed here; any
            // other goes now, as libcurl closes it itself.
            auto it = watches_.find(fd);
            if (it != watches_.end() && ownSockets_.contains(fd)) {
                it->second->wanted = 0;
                if (it->second->reading || it->second->writing) {
                    boost::system::error_code ec;
                    it->second->descriptor.cancel(ec);
                }
            } else {
                forget(fd);
            }
            return;
        }
        auto& watch = watches_[fd];
        if (!watch) {
            watch = std::make_shared<Watch>(executor_, fd);
            boost::system::error_code ec;
            watch->descriptor.assign(fd, ec);
            if (ec) {
                // Cannot be watched: the transfer fails on its timeouts.
                watches_.erase(fd);
                return;
            }
        }
        watch->wanted = what;
        arm(watch);
    }

    // libcurl is about to close the socket: stop watching it first, so that
    // a socket opened later with the same number is watched anew.
    void forget(curl_socket_t fd) {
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
    // descriptors report edges, and one may have passed before the wait was
    // queued (on another of the context's threads, or before libcurl was
    // done reading): each socket whose wait is new is looked at once more
    // after the current call into libcurl (see settle).
    void arm(const std::shared_ptr<Watch>& watch) {
        bool queued = false;
        if ((watch->wanted & CURL_POLL_IN) && !watch->reading) {
            watch->reading = queued = true;
            watch->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                         [this, watch](boost::system::error_code ec) { ready(watch, CURL_CSELECT_IN, ec); });
        }
        if ((watch->wanted & CURL_POLL_OUT) && !watch->writing) {
            watch->writing = queued = true;
            watch->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                         [this, watch](boost::system::error_code ec) { ready(watch, CURL_CSELECT_OUT, ec); });
        }
        if (queued) recheck_.push_back(watch);
    }

    void ready(const std::shared_ptr<Watch>& watch, int flag, boost::system::error_code ec) {
        std::lock_guard lock(mutex_);
        (flag == CURL_CSELECT_IN ? watch->reading : watch->writing) = false;
        if (shut_ || watch->gone) return;
        if (ec == asio::error::operation_aborted) {
            // Cancelled as libcurl let go of the socket, which it may want
            // again already.
            arm(watch);
            settle();
            return;
        }
        const int poll = flag == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
        if (!ec && !(watch->wanted & poll)) return;
        // The next wait is queued before libcurl reads, so that no edge is
        // missed; what libcurl leaves unread is seen by settle.
        arm(watch);
        drive(watch->fd, ec ? CURL_CSELECT_ERR : flag);
        settle();
    }

    // Runs libcurl on the socket if it is ready for what libcurl wants of
    // it now; true when it was.
    bool runIfReady(const std::shared_ptr<Watch>& watch) {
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

    // Runs libcurl on a socket (or its timeouts) and ends what it finished.
    void drive(curl_socket_t fd, int flags) {
        int running = 0;
        curl_multi_socket_action(multi_, fd, flags, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            CURLcode code = message->data.result;
            finish(easy, code);
        }
    }

    // After every call into libcurl: runs the timeouts libcurl wants at once
    // and libcurl again on the sockets whose waits are new while they are
    // ready (a socket stays ready while libcurl leaves something unread),
    // then sets the timer for the next timeout. What is left after a few
    // rounds goes on after what else waits on the context.
    void settle() {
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
                std::lock_guard lock(mutex_);
                kickPosted_ = false;
                if (!shut_) settle();
            });
        }
        updateTimer();
    }

    // One timer for libcurl's timeout and the transfers' idle limits. It is
    // moved only to an earlier time; fired early, it is set again.
    void updateTimer() {
        if (active_.empty()) {
            releaseWhenIdle();
            return;
        }
        if (!busy_) busy_.emplace(asio::prefer(executor_, asio::execution::outstanding_work.tracked));
        std::optional<std::chrono::steady_clock::time_point> want = curlDeadline_;
        for (const auto& [easy, t] : active_) {
            const auto idleEnd = t->lastActivity + t->idle;
            if (!want || idleEnd < *want) want = idleEnd;
        }
        if (!want || (armedFor_ && *armedFor_ <= *want)) return;
        if (!timer_) timer_.emplace(executor_);
        armedFor_ = *want;
        timer_->expires_at(*want);
        timer_->async_wait([this, generation = ++timerGeneration_](boost::system::error_code ec) {
            fired(generation, ec);
        });
    }

    void fired(std::uint64_t generation, boost::system::error_code ec) {
        std::lock_guard lock(mutex_);
        if (shut_ || ec || generation != timerGeneration_) return;
        armedFor_.reset();
        const auto now = std::chrono::steady_clock::now();
        if (curlDeadline_ && *curlDeadline_ <= now) {
            curlDeadline_.reset();
            drive(CURL_SOCKET_TIMEOUT, 0);
        }
        sweep(now);
        settle();
    }

    // Nothing runs: the timer and the hold on the context go, so that the
    // context runs out of work. Later, not at once: a caller that has just
    // had its reply often sends the next request right away.
    void releaseWhenIdle() {
        if (idlePosted_ || (!armedFor_ && !busy_)) return;
        idlePosted_ = true;
        asio::post(executor_, [this] {
            std::lock_guard lock(mutex_);
            idlePosted_ = false;
            if (shut_ || !active_.empty()) return;
            if (armedFor_) {
                armedFor_.reset();
                ++timerGeneration_;
                timer_->cancel();
            }
            busy_.reset();
        });
    }

    // Ends transfers that went quiet for too long or whose reader left.
    void sweep(std::chrono::steady_clock::time_point now) {
        std::vector<CURL*> stale;
        for (auto& [easy, t] : active_) {
            if (t->stream && t->stream->abandoned.load()) {
                stale.push_back(easy);
            } else if (t->lastActivity + t->idle <= now) {
                t->failure = TransportError(TransportError::Reason::timeout,
                                            "The request timed out: no data for " + std::to_string(t->idle.count()) +
                                                " ms");
                stale.push_back(easy);
            }
        }
        for (CURL* easy : stale) remove(easy, TransportError(TransportError::Reason::other, "Cancelled"));
    }

    // Takes a transfer out of libcurl before its end and fails it with its
    // own reason, or else `error`.
    void remove(CURL* easy, const TransportError& error) {
        auto it = active_.find(easy);
        if (it == active_.end()) return;
        std::unique_ptr<Transfer> t = std::move(it->second);
        active_.erase(it);
        curl_multi_remove_handle(multi_, easy);
        const TransportError reason = t->failure.value_or(error);
        fail(std::move(t), reason);
    }

    void sizeCache() {
        const std::size_t wanted = std::clamp(active_.size(), kMinCachedConnections, kMaxCachedConnections);
        if (wanted <= cachedConnections_) return;
        cachedConnections_ = wanted;
        curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(wanted));
    }

    // An easy handle from the pool, reset to libcurl's defaults (start sets
    // every option a request needs), or a new one.
    CURL* takeHandle() {
        if (idleHandles_.empty()) return curl_easy_init();
        CURL* easy = idleHandles_.back();
        idleHandles_.pop_back();
        curl_easy_reset(easy);
        return easy;
    }

    // Hands the transfer's easy handle back to the pool; the transfer is no
    // longer in the multi handle.
    void recycle(Transfer& t) {
        CURL* easy = std::exchange(t.easy, nullptr);
        if (!easy) return;
        if (idleHandles_.size() < kMaxIdleHandles) idleHandles_.push_back(easy);
        else curl_easy_cleanup(easy);
    }

    // The first URL's origin: until a redirect is followed it is the
    // request's URL, so it is parsed only for a request that carries
    // credentials or is redirected.
    static const std::optional<std::string>& firstOrigin(Transfer& t) {
        if (!t.originKnown) {
            t.origin = originOf(t.request.url);
            t.originKnown = true;
        }
        return t.origin;
    }

    void start(std::unique_ptr<Transfer> t) {
        CURL* easy = takeHandle();
        if (!easy) {
            fail(std::move(t), TransportError(TransportError::Reason::other, "Could not start the request", true));
            return;
        }
        t->easy = easy;
        const Request& r = t->request;
        const SessionSettings& settings = *t->settings;
        curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errorBuffer);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
        // A name lookup that does not answer never holds the handle's
        // removal (or the context's shutdown): its thread is left behind.
        curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, onCloseSocket);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
        curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed here, not by libcurl, which keeps a custom
        // method across a 303 and would hand a stream a redirect's head.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (settings.caFile) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, settings.caFile->c_str());
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        }
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        // The total limit covers the whole exchange, redirects included.
        const auto now = std::chrono::steady_clock::now();
        if (!t->deadline) t->deadline = now + r.totalTimeout.value_or(settings.totalTimeout);
        const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(*t->deadline - now);
        t->idle = r.idleTimeout.value_or(settings.idleTimeout);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, total.count())));
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::max<int64_t>(1, std::min(total, t->idle).count())));
        t->maxBody = r.maxBodyBytes.value_or(settings.maxBodyBytes);
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t->maxBody));
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t.get());

        if (r.method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (r.method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        }
        if (r.body) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body->data());
        } else if (r.method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
        }
        if (r.method != "GET" && r.method != "HEAD" && !(r.method == "POST" && r.body)) {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
        }
        if (r.method == "GET" && r.body) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");

        bool hasAccept = false;
        bool hasExpect = false;
        bool hasContentType = false;
        std::optional<bool> toFirstOrigin;  // worked out at the first credential field
        for (const auto& [name, value] : r.headers) {
            if (isCredentialHeader(name)) {
                if (!toFirstOrigin) {
                    const auto& origin = firstOrigin(*t);
                    toFirstOrigin = origin && (t->redirects == 0 || originOf(r.url) == origin);
                }
                if (!*toFirstOrigin) continue;
            }
            hasAccept = hasAccept || equalsIgnoringCase(name, "accept");
            hasExpect = hasExpect || equalsIgnoringCase(name, "expect");
            hasContentType = hasContentType || equalsIgnoringCase(name, "content-type");
            // "Name;" is libcurl's way to send a field with an empty value.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            t->headerList = curl_slist_append(t->headerList, line.c_str());
        }
        // Only what the caller gave: drop libcurl's own defaults.
        if (!hasAccept) t->headerList = curl_slist_append(t->headerList, "Accept:");
        if (!hasExpect) t->headerList = curl_slist_append(t->headerList, "Expect:");
        if (!hasContentType) t->headerList = curl_slist_append(t->headerList, "Content-Type:");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headerList);

        t->touch();
        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
            fail(std::move(t), TransportError(TransportError::Reason::other, "Could not start the request", true));
            return;
        }
        const bool left = t->stream && t->stream->abandoned.load();
        active_.emplace(easy, std::move(t));
        sizeCache();
        if (left) remove(easy, TransportError(TransportError::Reason::other, "Cancelled"));
    }

    void finish(CURL* easy, CURLcode code) {
        auto it = active_.find(easy);
        if (it == active_.end()) return;
        std::unique_ptr<Transfer> t = std::move(it->second);
        active_.erase(it);
        curl_multi_remove_handle(multi_, easy);
        if (code == CURLE_OK && t->following) {
            follow(std::move(t));
            return;
        }
        if (code == CURLE_OK) {
            succeed(std::move(t));
            return;
        }
        if (t->failure) {
            fail(std::move(t), *t->failure);
            return;
        }
        std::string message = t->errorBuffer[0] ? std::string(t->errorBuffer) : curl_easy_strerror(code);
        fail(std::move(t), TransportError(reasonOf(code), message, neverConnected(code)));
    }

    // Ends transfers that went quiet for too long or whose reader left, and
    // tells how long the worker may wait before looking again.
    // Sends the request on to the redirect's Location. A 303 becomes a GET
    // (a HEAD stays one) without body, as does a POST after 301 or 302;
    // 300, 307 and 308 keep method and body.
    void follow(std::unique_ptr<Transfer> t) {
        if (t->redirects >= t->settings->maxRedirects) {
            fail(std::move(t), TransportError(TransportError::Reason::protocol,
                                              "Too many redirects (" + std::to_string(t->redirects) + ")"));
            return;
        }
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        char* target = nullptr;
        std::string next;
        if (curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) next = target;
        const auto nextOrigin = next.empty() ? std::nullopt : originOf(next);
        if (!nextOrigin || !(nextOrigin->starts_with("http://") || nextOrigin->starts_with("https://"))) {
            fail(std::move(t), TransportError(TransportError::Reason::protocol, "Redirect to an unsupported URL"));
            return;
        }
        Request& r = t->request;
        const bool toGet = (status == 303 && r.method != "HEAD") || ((status == 301 || status == 302) && r.method == "POST");
        if (toGet) {
            r.method = "GET";
            r.body.reset();
            std::erase_if(r.headers, [](const auto& field) { return isBodyHeader(field.first); });
        }
        firstOrigin(*t);  // before the URL changes
        r.url = std::move(next);
        ++t->redirects;
        recycle(*t);
        curl_slist_free_all(t->headerList);
        t->headerList = nullptr;
        t->response = Response();
        t->bodyBytes = 0;
        t->headerBytes = 0;
        t->uploaded = 0;
        t->inHeaders = false;
        t->sawLocation = false;
        t->following = false;
        t->errorBuffer[0] = 0;
        start(std::move(t));
    }

    void succeed(std::unique_ptr<Transfer> t) {
        if (t->stream) {
            t->deliverHead();
            t->stream->update([](StreamState& s) { s.finished = true; });
        } else {
            Response response = std::move(t->response);
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &response.status);
            char* url = nullptr;
            if (curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) response.url = url;
            done(std::move(t), nullptr, std::move(response));
            return;
        }
        done(std::move(t), nullptr, {});
    }

    void fail(std::unique_ptr<Transfer> t, const TransportError& error) {
        auto eptr = std::make_exception_ptr(error);
        if (t->stream) {
            t->stream->update([&](StreamState& s) { s.error = eptr; });
        }
        done(std::move(t), eptr, {});
    }

    void done(std::unique_ptr<Transfer> t, std::exception_ptr error, Response response) {
        auto completion = std::move(t->completion);
        if (t->stream) {
            std::lock_guard lock(t->stream->mutex);
            t->stream->multi = nullptr;
        }
        recycle(*t);
        t.reset();  // done with the easy handle before the caller resumes
        if (completion) completion->complete(error, std::move(response));
    }

    CURLM* multi_;
    asio::any_io_executor executor_;
    std::mutex mutex_;
    bool shut_ = false;  // the context shut down: nothing runs any more
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
    std::vector<std::shared_ptr<Watch>> recheck_;  // sockets to look at again (see arm)
    std::unordered_set<curl_socket_t> ownSockets_;  // opened by onOpenSocket, not yet closed
    std::vector<CURL*> idleHandles_;
    std::size_t cachedConnections_ = kMinCachedConnections;
    std::optional<std::chrono::steady_clock::time_point> curlDeadline_;  // libcurl's next timeout
    bool dueNow_ = false;        // libcurl asked to run its timeouts at once
    bool kickPosted_ = false;    // a run of them is posted
    std::optional<asio::steady_timer> timer_;
    std::optional<std::chrono::steady_clock::time_point> armedFor_;  // the timer's pending wait
    std::uint64_t timerGeneration_ = 0;
    bool idlePosted_ = false;
    // Holds the context busy while transfers run, also between their waits.
    std::optional<asio::any_io_executor> busy_;
};

}  // namespace

StreamState::~StreamState() = default;

void StreamState::startOn(const asio::any_io_executor& executor) {
    {
        std::lock_guard lock(mutex);
        if (!unstarted) return;
    }
    // Outside the state's mutex: the multi handle's is taken before it.
    Multi& target = Multi::of(executor);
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

Session::Session(SessionSettings settings)
    : settings_(std::make_shared<const SessionSettings>(std::move(settings))) {
    initCurlOnce();
}

Session::~Session() = default;

// The initiation lambdas below capture only raw pointers into the calling
// frame: g++ 12 copies richer captures of a coroutine's arguments unsoundly.
boost::asio::awaitable<Response> Session::send(Request request) {
    validate(request);
    auto transfer = std::make_unique<Transfer>();
    transfer->settings = settings_;
    transfer->request = std::move(request);
    Multi& multi = Multi::of(co_await asio::this_coro::executor);
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Response)>(
        [m = &multi, slot = &transfer](auto handler) {
            (*slot)->completion = makeCompletion<Response>(std::move(handler));
            m->submit(std::move(*slot));
        },
        asio::use_awaitable);
}

std::unique_ptr<BodyStream> Session::stream(Request request) {
    validate(request);
    auto state = std::make_shared<StreamState>();
    auto transfer = std::make_unique<Transfer>();
    transfer->settings = settings_;
    transfer->request = std::move(request);
    transfer->stream = state;
    state->unstarted = std::move(transfer);
    return std::make_unique<BodyStream>(std::move(state));
}

BodyStream::~BodyStream() {
    // The transfer stops at once; a read still pending then fails.
    state_->leave();
}

void BodyStream::cancel() {
    // The reader's failure is set before the transfer may stop: the
    // transfer's own end ("aborted") must not reach a waiting read first.
    // A waiting read is handed its failure by the stop, on the transfer's
    // context: this thread may run while that context goes, so it posts
    // nothing there itself.
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled)
            state_->cancelled = std::make_exception_ptr(TransportError(TransportError::Reason::other, "Cancelled"));
    }
    state_->leave();
}

boost::asio::awaitable<ResponseHead> BodyStream::head() {
    std::shared_ptr<StreamState> keep = state_;
    keep->startOn(co_await asio::this_coro::executor);
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, ResponseHead)>(
        [state = keep.get()](auto handler) {
            auto waiter = makeCompletion<ResponseHead>(std::move(handler));
            state->update([&](StreamState& s) { s.headWaiter = std::move(waiter); });
        },
        asio::use_awaitable);
}

boost::asio::awaitable<std::optional<std::string>> BodyStream::next() {
    std::shared_ptr<StreamState> keep = state_;
    keep->startOn(co_await asio::this_coro::executor);
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable),
                                            void(std::exception_ptr, std::optional<std::string>)>(
        [state = keep.get()](auto handler) {
            auto waiter = makeCompletion<std::optional<std::string>>(std::move(handler));
            state->update([&](StreamState& s) { s.pieceWaiter = std::move(waiter); });
        },
        asio::use_awaitable);
}

}  // namespace horavo::http
