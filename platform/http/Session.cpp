#include "platform/http/Session.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace horavo::http {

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

// Keeps what a worker could not hand over at the process's exit: neither run
// nor destroyed, and still reachable, so that leak checkers see no leak.
template <typename T>
void keepUndelivered(std::unique_ptr<T> item) {
    struct Kept {
        std::mutex mutex;
        std::vector<std::unique_ptr<T>> items;
    };
    static Kept* const kept = new Kept;
    std::lock_guard lock(kept->mutex);
    kept->items.push_back(std::move(item));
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
// post per executor, so that replies finished in the same round wake the
// awaiting thread once and not once each. In the order they were made.
class DeliveryBatch {
public:
    void add(boost::asio::any_io_executor executor, std::unique_ptr<Delivery> delivery) {
        for (auto& group : groups_) {
            if (group.executor == executor) {
                group.deliveries.push_back(std::move(delivery));
                return;
            }
        }
        groups_.push_back({std::move(executor), {}});
        groups_.back().deliveries.push_back(std::move(delivery));
    }

    void flush() {
        for (auto& group : groups_) {
            // The deliveries' own guards go with them and may be released on
            // the executor's thread before post has returned here; this copy
            // keeps the executor busy until it has. It takes the group's own
            // copy, and when it goes it lets go of a strand before its work:
            // the last copy of a strand must go while its context still runs.
            const auto busy =
                boost::asio::prefer(std::move(group.executor), boost::asio::execution::outstanding_work.tracked);
            boost::asio::post(busy, [deliveries = std::move(group.deliveries)]() {
                for (const auto& delivery : deliveries) delivery->run();
            });
        }
        groups_.clear();
    }

    // Posts nothing: the process is exiting (see Engine::run).
    void abandon() {
        if (groups_.empty()) return;
        keepUndelivered(std::make_unique<std::vector<Group>>(std::move(groups_)));
        groups_.clear();
    }

    // The batch of the worker round running on this thread, if any.
    static DeliveryBatch*& current() {
        thread_local DeliveryBatch* batch = nullptr;
        return batch;
    }

private:
    struct Group {
        boost::asio::any_io_executor executor;
        std::vector<std::unique_ptr<Delivery>> deliveries;
    };
    std::vector<Group> groups_;
};

// A completion that posts its result to the awaiting coroutine's executor and
// keeps that executor busy until then.
template <typename T>
struct Completion {
    virtual ~Completion() = default;
    virtual void complete(std::exception_ptr error, T value) = 0;
};

template <typename T, typename Handler>
struct PostingCompletion final : Completion<T> {
    using Executor = boost::asio::associated_executor_t<Handler>;

    explicit PostingCompletion(Handler&& h)
        : handler(std::move(h)), work(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler))) {}

    // The handler, its result and the work guard, which holds the executor
    // busy until the handler has been posted.
    struct Ready final : Delivery {
        Ready(Handler&& h, std::exception_ptr e, T v, boost::asio::executor_work_guard<Executor>&& w)
            : handler(std::move(h)), error(std::move(e)), value(std::move(v)), work(std::move(w)) {}
        void run() override { std::move(handler)(error, std::move(value)); }
        Handler handler;
        std::exception_ptr error;
        T value;
        boost::asio::executor_work_guard<Executor> work;
    };

    void complete(std::exception_ptr error, T value) override {
        auto executor = work.get_executor();
        if constexpr (std::is_convertible_v<Executor, boost::asio::any_io_executor>) {
            if (DeliveryBatch* batch = DeliveryBatch::current()) {
                batch->add(executor, std::make_unique<Ready>(std::move(handler), std::move(error), std::move(value),
                                                             std::move(work)));
                return;
            }
        }
        boost::asio::post(executor, [h = std::move(handler), error, v = std::move(value)]() mutable {
            std::move(h)(error, std::move(v));
        });
        work.reset();
    }

    Handler handler;
    boost::asio::executor_work_guard<Executor> work;
};

template <typename T, typename Handler>
std::unique_ptr<Completion<T>> makeCompletion(Handler&& handler) {
    return std::make_unique<PostingCompletion<T, std::decay_t<Handler>>>(std::forward<Handler>(handler));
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

// What a streamed transfer shares with its reader.
struct StreamState {
    std::weak_ptr<Engine> engine;  // woken when the reader leaves; set before the stream is shared
    std::mutex mutex;
    std::optional<ResponseHead> head;
    std::deque<std::string> pieces;
    bool finished = false;
    std::exception_ptr error;
    std::atomic<bool> abandoned{false};
    std::exception_ptr cancelled;  // set by cancel(): every read fails with it
    std::unique_ptr<Completion<ResponseHead>> headWaiter;
    std::unique_ptr<Completion<std::optional<std::string>>> pieceWaiter;

    // Applies a change under the mutex, then hands whatever a waiting reader
    // can now take. The hand-over happens after unlocking: the resumed reader
    // may drop the last reference to this state at once.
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

}  // namespace

// The worker: owns the multi handle, and runs every transfer of one session on
// its own thread. Callers hand it transfers through a locked queue.
class Engine {
public:
    explicit Engine(SessionSettings settings) : settings_(std::move(settings)), multi_(curl_multi_init()) {
        // libcurl sizes its connection cache by the handles added at the
        // moment, so connections closed as requests ended and new ones were
        // opened for the next. The session's cache follows its busiest
        // moment instead (see sizeCache).
        if (multi_) curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(kMinCachedConnections));
    }
    // The worker tears libcurl down at the end of run(); this is for an
    // engine whose worker never ran.
    ~Engine() { releaseCurl(); }

    void submit(std::unique_ptr<Transfer> transfer) {
        // Woken under the lock: the worker cannot finish (and the engine go)
        // before this call is done with it, however quickly the reply comes.
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(transfer));
        ++pending_;
        queued_.store(true, std::memory_order_release);
        // Only a worker waiting in poll needs waking, and only once.
        if (sleeping_) {
            sleeping_ = false;
            curl_multi_wakeup(multi_);
        }
    }

    // Tells the worker to end once nothing is pending; true when nothing is.
    bool close() {
        std::lock_guard lock(mutex_);
        closing_ = true;
        wakeLocked();
        return pending_ == 0;
    }

    // Tells the worker to end at once, dropping whatever is pending without a
    // word to its callers. Only for the process's exit (OrphanWorkers).
    void stop() {
        std::lock_guard lock(mutex_);
        stopping_.store(true);
        closing_ = true;
        wakeLocked();
    }

    // Makes the worker look at its transfers now (a reader left its stream).
    void wake() {
        std::lock_guard lock(mutex_);
        wakeLocked();
    }

    // run() has returned, libcurl's handles gone with it.
    bool finished() const { return finished_.load(std::memory_order_acquire); }

    void run() {
        DeliveryBatch batch;
        DeliveryBatch::current() = &batch;
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> incoming;
            bool stop = false;
            {
                std::lock_guard lock(mutex_);
                incoming.swap(queue_);
                sleeping_ = false;
                queued_.store(false, std::memory_order_relaxed);
                stop = stopping_.load();
                if (closing_ && pending_ == 0) break;
            }
            if (stop) {
                abandonAll(std::move(incoming));
                break;
            }
            for (auto& transfer : incoming) start(std::move(transfer));

            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                CURL* easy = message->easy_handle;
                CURLcode code = message->data.result;
                finish(easy, code);
            }
            auto wait = sweep();
            if (stopping_.load()) batch.abandon();
            else batch.flush();
            // A caller that has just had its reply often sends the next
            // request at once: wait for it briefly before sleeping, which
            // saves waking this thread for it. (Not after pieces of a
            // streamed body, which come too often for that.)
            if (std::exchange(replied_, false) && awaitNext()) continue;
            {
                // Requests that came while the worker was busy start at once;
                // otherwise the next submit wakes the poll.
                std::lock_guard lock(mutex_);
                if (!queue_.empty()) continue;
                sleeping_ = true;
            }
            curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
        }
        DeliveryBatch::current() = nullptr;
        // On this thread, so that whoever joins it knows libcurl is done here.
        releaseCurl();
        finished_.store(true, std::memory_order_release);
    }

private:
    static constexpr std::size_t kMinCachedConnections = 8;
    static constexpr std::size_t kMaxCachedConnections = 256;
    static constexpr std::size_t kMaxIdleHandles = 64;
    static constexpr std::chrono::microseconds kSpin{50};

    void wakeLocked() {
        if (multi_) curl_multi_wakeup(multi_);
    }

    void releaseCurl() {
        for (CURL* easy : idleHandles_) curl_easy_cleanup(easy);
        idleHandles_.clear();
        CURLM* multi;
        {
            std::lock_guard lock(mutex_);
            multi = std::exchange(multi_, nullptr);
        }
        if (multi) curl_multi_cleanup(multi);
    }

    // The process is exiting: every transfer ends here and now, and no
    // completion is posted or destroyed. Its executor's io_context may be
    // gone already (main has returned), and destroying a handler would run
    // the awaiting coroutine's destructors and release its work guard on
    // that context; nobody is left to await the result. So the completions
    // are kept, unrun. A stream's reader is not told either: the state is
    // only let go, and the reader's own share keeps it.
    void abandonAll(std::vector<std::unique_ptr<Transfer>> incoming) {
        for (auto& t : incoming) {
            if (t->completion) keepUndelivered(std::move(t->completion));
        }
        for (auto& [easy, t] : active_) {
            curl_multi_remove_handle(multi_, easy);
            if (t->completion) keepUndelivered(std::move(t->completion));
        }
        active_.clear();  // closes their connections
    }

    // Keeps as many connections as the session had requests in flight at
    // its busiest (within bounds), so that keep-alive connections outlive the
    // requests that opened them.
    // Whether a request came within a short spin.
    bool awaitNext() const {
        const auto until = std::chrono::steady_clock::now() + kSpin;
        do {
            for (int i = 0; i < 64; ++i) {
                if (queued_.load(std::memory_order_acquire)) return true;
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
        } while (std::chrono::steady_clock::now() < until);
        return false;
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
        curl_easy_setopt(easy, CURLOPT_PRIVATE, t.get());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errorBuffer);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        // Redirects are followed here, not by libcurl, which keeps a custom
        // method across a 303 and would hand a stream a redirect's head.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (settings_.caFile) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, settings_.caFile->c_str());
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        }
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        // The total limit covers the whole exchange, redirects included.
        const auto now = std::chrono::steady_clock::now();
        if (!t->deadline) t->deadline = now + r.totalTimeout.value_or(settings_.totalTimeout);
        const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(*t->deadline - now);
        t->idle = r.idleTimeout.value_or(settings_.idleTimeout);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, total.count())));
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::max<int64_t>(1, std::min(total, t->idle).count())));
        t->maxBody = r.maxBodyBytes.value_or(settings_.maxBodyBytes);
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
        active_.emplace(easy, std::move(t));
        sizeCache();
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
    std::chrono::milliseconds sweep() {
        using namespace std::chrono;
        const auto now = steady_clock::now();
        milliseconds wait{1000};
        std::vector<CURL*> stale;
        for (auto& [easy, t] : active_) {
            if (t->stream && t->stream->abandoned.load()) {
                stale.push_back(easy);
                continue;
            }
            auto deadline = t->lastActivity + t->idle;
            if (deadline <= now) {
                t->failure = TransportError(TransportError::Reason::timeout,
                                            "The request timed out: no data for " + std::to_string(t->idle.count()) +
                                                " ms");
                stale.push_back(easy);
            } else {
                wait = std::min(wait, duration_cast<milliseconds>(deadline - now) + milliseconds(1));
            }
        }
        for (CURL* easy : stale) {
            auto it = active_.find(easy);
            std::unique_ptr<Transfer> t = std::move(it->second);
            active_.erase(it);
            curl_multi_remove_handle(multi_, easy);
            TransportError error = t->failure.value_or(TransportError(TransportError::Reason::other, "Cancelled"));
            fail(std::move(t), error);
        }
        return stale.empty() ? wait : milliseconds(0);
    }

    // Sends the request on to the redirect's Location. A 303 becomes a GET
    // (a HEAD stays one) without body, as does a POST after 301 or 302;
    // 300, 307 and 308 keep method and body.
    void follow(std::unique_ptr<Transfer> t) {
        if (t->redirects >= settings_.maxRedirects) {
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
        recycle(*t);
        t.reset();  // done with the easy handle before the caller resumes
        {
            std::lock_guard lock(mutex_);
            --pending_;
        }
        if (!completion) return;
        if (stopping_.load()) {
            keepUndelivered(std::move(completion));  // see abandonAll
            return;
        }
        completion->complete(error, std::move(response));
        replied_ = true;
    }

    const SessionSettings settings_;
    CURLM* multi_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Transfer>> queue_;
    std::size_t pending_ = 0;
    bool closing_ = false;
    std::atomic<bool> stopping_{false};  // changed under mutex_
    std::atomic<bool> finished_{false};
    bool sleeping_ = false;  // the worker is in (or about to enter) its poll
    std::atomic<bool> queued_{false};  // a request waits in queue_
    bool replied_ = false;             // a plain request's reply went out this round; worker thread only
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;  // worker thread only
    std::vector<CURL*> idleHandles_;                                // worker thread only
    std::size_t cachedConnections_ = kMinCachedConnections;          // worker thread only
};

namespace {

// The workers of sessions that went while transfers were pending: a request
// outlives its session, so its worker goes on without an owner of its own.
// Each is joined at the first adoption after it has ended, which bounds the
// ended ones waiting here by how many ran at once; at the process's exit
// the rest are stopped and joined before libcurl's and OpenSSL's own
// exit-time cleanup can run beside them.
class OrphanWorkers {
public:
    static OrphanWorkers& instance() {
        static OrphanWorkers* const workers = new OrphanWorkers;  // still there for sessions ended after exit began
        return *workers;
    }

    void adopt(std::shared_ptr<Engine> engine, std::thread thread) {
        std::vector<Worker> ended;
        bool exiting;
        {
            std::lock_guard lock(mutex_);
            exiting = exiting_;
            if (!exiting) {
                auto done = std::partition(workers_.begin(), workers_.end(),
                                           [](const Worker& w) { return !w.engine->finished(); });
                std::move(done, workers_.end(), std::back_inserter(ended));
                workers_.erase(done, workers_.end());
                workers_.push_back({engine, std::move(thread)});
            }
        }
        if (exiting) {
            // A session that goes while the process exits ends its worker itself.
            engine->stop();
            thread.join();
        }
        for (Worker& w : ended) w.thread.join();
    }

    // At exit: ends every worker's transfers at once and joins it, so that
    // no server that does not answer can hold the exit up.
    void exit() {
        std::vector<Worker> all;
        {
            std::lock_guard lock(mutex_);
            exiting_ = true;
            all.swap(workers_);
        }
        for (Worker& w : all) w.engine->stop();
        for (Worker& w : all) w.thread.join();
    }

private:
    struct Worker {
        std::shared_ptr<Engine> engine;
        std::thread thread;
    };
    std::mutex mutex_;
    bool exiting_ = false;
    std::vector<Worker> workers_;
};

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // Registered after the exit-time cleanup that libcurl's TLS library
        // registered in curl_global_init, so it runs before it.
        OrphanWorkers::instance();
        std::atexit([] { OrphanWorkers::instance().exit(); });
    });
}

}  // namespace

Session::Session(SessionSettings settings) : settings_(std::move(settings)) {
    initCurlOnce();
    engine_ = std::make_shared<Engine>(settings_);
    worker_ = std::thread([engine = engine_] { engine->run(); });
}

Session::~Session() {
    // Requests still in flight keep the worker, which ends after the last
    // one; it then belongs to OrphanWorkers.
    if (engine_->close()) worker_.join();
    else OrphanWorkers::instance().adopt(engine_, std::move(worker_));
}

// The initiation lambdas below capture only raw pointers into the calling
// frame: g++ 12 copies richer captures of a coroutine's arguments unsoundly.
boost::asio::awaitable<Response> Session::send(Request request) {
    validate(request);
    std::shared_ptr<Engine> engine = engine_;
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                   void(std::exception_ptr, Response)>(
        [e = engine.get(), slot = &transfer](auto handler) {
            (*slot)->completion = makeCompletion<Response>(std::move(handler));
            e->submit(std::move(*slot));
        },
        boost::asio::use_awaitable);
}

std::unique_ptr<BodyStream> Session::stream(Request request) {
    validate(request);
    auto state = std::make_shared<StreamState>();
    state->engine = engine_;
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->stream = state;
    engine_->submit(std::move(transfer));
    return std::make_unique<BodyStream>(std::move(state));
}

BodyStream::~BodyStream() {
    // The worker stops the transfer at once; a read still pending then fails.
    state_->abandoned.store(true);
    if (auto engine = state_->engine.lock()) engine->wake();
}

void BodyStream::cancel() {
    // The reader's failure is set before the worker may stop the transfer:
    // the transfer's own end ("aborted") must not reach a waiting read first.
    state_->update([](StreamState& s) {
        if (!s.cancelled)
            s.cancelled = std::make_exception_ptr(TransportError(TransportError::Reason::other, "Cancelled"));
    });
    state_->abandoned.store(true);
    if (auto engine = state_->engine.lock()) engine->wake();
}

boost::asio::awaitable<ResponseHead> BodyStream::head() {
    std::shared_ptr<StreamState> keep = state_;
    co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                   void(std::exception_ptr, ResponseHead)>(
        [state = keep.get()](auto handler) {
            auto waiter = makeCompletion<ResponseHead>(std::move(handler));
            state->update([&](StreamState& s) { s.headWaiter = std::move(waiter); });
        },
        boost::asio::use_awaitable);
}

boost::asio::awaitable<std::optional<std::string>> BodyStream::next() {
    std::shared_ptr<StreamState> keep = state_;
    co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                   void(std::exception_ptr, std::optional<std::string>)>(
        [state = keep.get()](auto handler) {
            auto waiter = makeCompletion<std::optional<std::string>>(std::move(handler));
            state->update([&](StreamState& s) { s.pieceWaiter = std::move(waiter); });
        },
        boost::asio::use_awaitable);
}

}  // namespace horavo::http
