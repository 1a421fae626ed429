#include "platform/http/Transfer.h"

#include "platform/http/FieldText.h"
#include "platform/http/StreamState.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace horavo::http {

namespace {

constexpr std::size_t MAX_HEADER_BYTES = 256 * 1024;

// Redirect statuses the session follows when the reply names a Location.
bool isFollowedRedirect(long status) {
    return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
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
        for (char& c : text) c = lowerAscii(c);
        out = std::move(text);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return out;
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

// The Accept-Encoding field libcurl would add for CURLOPT_ACCEPT_ENCODING ""
// (the codings its build decodes), or none when it decodes none. Sent as one
// of the request's own fields, so that libcurl, which still decodes the
// reply, does not format its own anew for every request.
const char* acceptEncodingField() {
    static const std::string field = [] {
        const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
        std::string list;
        const auto add = [&](const char* coding) {
            if (!list.empty()) list += ", ";
            list += coding;
        };
        if (v->features & CURL_VERSION_LIBZ) {
            add("deflate");
            add("gzip");
        }
        if (v->features & CURL_VERSION_BROTLI) add("br");
        if (v->features & CURL_VERSION_ZSTD) add("zstd");
        return list.empty() ? list : "Accept-Encoding: " + list;
    }();
    return field.empty() ? nullptr : field.c_str();
}

curl_slist* withAcceptEncoding(curl_slist* fields) {
    const char* field = acceptEncodingField();
    return field ? curl_slist_append(fields, field) : fields;
}

// Only what the caller gave: libcurl's own Accept, Expect and Content-Type
// are dropped (the last two come only with a body). Shared by every request
// without fields of its own, for the life of the process.
curl_slist* defaultFields(bool withBody) {
    static curl_slist* const bodiless = withAcceptEncoding(curl_slist_append(nullptr, "Accept:"));
    static curl_slist* const bodied = [] {
        curl_slist* l = curl_slist_append(nullptr, "Accept:");
        l = curl_slist_append(l, "Expect:");
        return withAcceptEncoding(curl_slist_append(l, "Content-Type:"));
    }();
    return withBody ? bodied : bodiless;
}

std::string millis(std::chrono::milliseconds ms) {
    return std::to_string(ms.count()) + " ms";
}

}  // namespace

Transfer::Transfer(std::shared_ptr<const SessionSettings> s, Request r)
    : settings(std::move(s)), request(std::move(r)) {}

Transfer::~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (fields_) curl_slist_free_all(fields_);
}

void Transfer::setShared(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, not by libcurl, which keeps a custom
    // method across a 303 and would hand a stream a redirect's head.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl decodes what the reply is encoded with; the field that offers
    // the codings is among the request's own (see acceptEncodingField).
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
}

bool Transfer::leavesHandlePlain() const {
    return plainHop_;
}

void Transfer::prepare(CURL* handle) {
    easy = handle;
    const Request& r = request;
    const SessionSettings& s = *settings;
    errorBuffer_[0] = 0;
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
    // Over TLS, transfers started while the first connection to a server
    // still negotiates wait for its protocol, to share it when it
    // multiplexes (HTTP/2). Plain http never multiplexes here, and libcurl
    // would hold them until a reply came.
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, startsWithIgnoringCase(r.url, "https:") ? 1L : 0L);
    if (s.caFile) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, s.caFile->c_str());
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    // The limits are judged by the multi handle (see overLimit), after it
    // has read what is in: libcurl would judge its own before reading.
    const auto now = Clock::now();
    total_ = r.totalTimeout.value_or(s.totalTimeout);
    if (!deadline_) deadline_ = now + total_;
    idle_ = r.idleTimeout.value_or(s.idleTimeout);
    maxBody_ = r.maxBodyBytes.value_or(s.maxBodyBytes);
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBody_));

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
    // Progress is needed only to see a body go out and a reader leave.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, r.body || stream ? 0L : 1L);
    plainHop_ = r.method == "GET" && !r.body && !s.caFile;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, fieldsFor());
    touch();
}

curl_slist* Transfer::fieldsFor() {
    if (request.headers.empty())
        return defaultFields(request.body || (request.method != "GET" && request.method != "HEAD"));
    bool hasAccept = false;
    bool hasExpect = false;
    bool hasContentType = false;
    bool hasAcceptEncoding = false;
    std::optional<bool> toFirstOrigin;  // worked out at the first credential field
    for (const auto& [name, value] : request.headers) {
        if (isCredentialHeader(name)) {
            if (!toFirstOrigin) {
                const auto& origin = firstOrigin();
                toFirstOrigin = origin && (redirects_ == 0 || originOf(request.url) == origin);
            }
            if (!*toFirstOrigin) continue;
        }
        hasAccept = hasAccept || equalsIgnoringCase(name, "accept");
        hasExpect = hasExpect || equalsIgnoringCase(name, "expect");
        hasContentType = hasContentType || equalsIgnoringCase(name, "content-type");
        hasAcceptEncoding = hasAcceptEncoding || equalsIgnoringCase(name, "accept-encoding");
        // "Name;" is libcurl's way to send a field with an empty value.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        fields_ = curl_slist_append(fields_, line.c_str());
    }
    if (!hasAccept) fields_ = curl_slist_append(fields_, "Accept:");
    if (!hasExpect) fields_ = curl_slist_append(fields_, "Expect:");
    if (!hasContentType) fields_ = curl_slist_append(fields_, "Content-Type:");
    if (!hasAcceptEncoding) fields_ = withAcceptEncoding(fields_);
    return fields_;
}

// The first URL's origin: until a redirect is followed it is the request's
// URL, so it is parsed only for a request that carries credentials or is
// redirected.
const std::optional<std::string>& Transfer::firstOrigin() {
    if (!originKnown_) {
        origin_ = originOf(request.url);
        originKnown_ = true;
    }
    return origin_;
}

std::optional<TransportError> Transfer::overLimit(Clock::time_point now) const {
    if (deadline_ && *deadline_ <= now)
        return TransportError(TransportError::Reason::timeout, "The request timed out after " + millis(total_));
    if (lastActivity_ + idle_ <= now)
        return TransportError(TransportError::Reason::timeout, "The request timed out: no data for " + millis(idle_));
    return std::nullopt;
}

Transfer::Clock::time_point Transfer::nextLimit() const {
    const auto idleEnd = lastActivity_ + idle_;
    return deadline_ ? std::min(*deadline_, idleEnd) : idleEnd;
}

// A 303 becomes a GET (a HEAD stays one) without body, as does a POST after
// 301 or 302; 300, 307 and 308 keep method and body.
std::optional<TransportError> Transfer::redirect() {
    if (redirects_ >= settings->maxRedirects)
        return TransportError(TransportError::Reason::protocol, "Too many redirects (" + std::to_string(redirects_) + ")");
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    char* target = nullptr;
    std::string next;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) next = target;
    const auto nextOrigin = next.empty() ? std::nullopt : originOf(next);
    if (!nextOrigin || !(nextOrigin->starts_with("http://") || nextOrigin->starts_with("https://")))
        return TransportError(TransportError::Reason::protocol, "Redirect to an unsupported URL");
    Request& r = request;
    const bool toGet = (status == 303 && r.method != "HEAD") || ((status == 301 || status == 302) && r.method == "POST");
    if (toGet) {
        r.method = "GET";
        r.body.reset();
        std::erase_if(r.headers, [](const auto& field) { return isBodyHeader(field.first); });
    }
    firstOrigin();  // before the URL changes
    r.url = std::move(next);
    ++redirects_;
    if (fields_) curl_slist_free_all(std::exchange(fields_, nullptr));
    response_ = Response();
    bodyBytes_ = 0;
    headerBytes_ = 0;
    uploaded_ = 0;
    inHeaders_ = false;
    sawLocation_ = false;
    following = false;
    return std::nullopt;
}

TransportError Transfer::errorFor(CURLcode code) const {
    if (failure) return *failure;
    std::string message = errorBuffer_[0] ? std::string(errorBuffer_) : curl_easy_strerror(code);
    return TransportError(reasonOf(code), message, neverConnected(code));
}

Response Transfer::takeResponse() {
    Response out = std::move(response_);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &out.status);
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) out.url = url;
    return out;
}

ResponseHead Transfer::currentHead() const {
    ResponseHead head;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
    head.headers = response_.headers;
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.url = url;
    return head;
}

void Transfer::deliverHead(Handoff& out) {
    if (!stream || headDelivered_) return;
    headDelivered_ = true;
    ResponseHead now = currentHead();
    stream->update([&](StreamState& s) { s.head = std::move(now); }, out);
}

size_t Transfer::onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->touch();
    t->headerBytes_ += n;
    if (t->headerBytes_ > MAX_HEADER_BYTES) {
        t->failure = TransportError(TransportError::Reason::tooLarge, "Reply headers are too large");
        return 0;
    }
    std::string_view line(data, n);
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
        // A new reply (a redirect or an interim one came before): start over.
        t->response_.headers = Headers();
        t->inHeaders_ = true;
        t->sawLocation_ = false;
        t->following = false;
        return n;
    }
    if (trimOws(line).empty()) {
        if (t->inHeaders_) {
            t->inHeaders_ = false;
            long status = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
            // A followed redirect is no reply of its own: the stream gets the
            // head of the reply whose body it gives.
            t->following = status >= 200 && t->sawLocation_ && isFollowedRedirect(status);
            if (status >= 200 && !t->following) t->deliverHead(*t->handoff);
        }
        return n;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t->response_.headers.entries().empty()) {
        // An obsolete folded line continues the field before it.
        t->response_.headers.appendToLast(trimOws(line));
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string name(trimOws(line.substr(0, colon)));
    std::string value(trimOws(line.substr(colon + 1)));
    if (equalsIgnoringCase(name, "location")) t->sawLocation_ = true;
    t->response_.headers.add(std::move(name), std::move(value));
    return n;
}

size_t Transfer::onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->touch();
    if (t->stream && t->stream->abandoned.load()) return 0;
    if (n > t->maxBody_ - t->bodyBytes_) {
        t->failure = TransportError(TransportError::Reason::tooLarge,
                                    "Reply body exceeds " + std::to_string(t->maxBody_) + " bytes");
        return 0;
    }
    t->bodyBytes_ += n;
    if (t->following) return n;  // a redirect's own body
    if (t->stream) {
        t->deliverHead(*t->handoff);
        if (n == 0) return 0;
        t->stream->update([&](StreamState& s) { s.pieces.emplace_back(data, n); }, *t->handoff);
    } else {
        t->response_.body.append(data, n);
    }
    return n;
}

int Transfer::onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    // Sending the body counts as activity; received bytes are seen in the callbacks.
    if (ulnow > t->uploaded_) {
        t->uploaded_ = ulnow;
        t->touch();
    }
    if (t->stream && t->stream->abandoned.load()) return 1;
    return 0;
}

}  // namespace horavo::http
