#pragma once
// Runs one chat request on an HTTP session of its own and hands the event
// payloads of the answer to the consumer as their events complete.
//
// The stream ends normally after the last payload of a 2xx answer. Any other
// status ends it with APIError::classify of the status and the whole body (no
// payload is delivered then), a transport failure with APIError::network.
// cancel(), or the consumer dropping its stream, ends it normally at once and
// stops the transfer: unlike every other request, the chat's answer is not
// wanted once nobody reads it.
//
// The read loop runs on a strand of the executor and keeps the streamer alive
// until the answer ends, so the owner need not keep it; the session goes with
// the loop. A streamer serves one request.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <string>

#include "platform/http/Session.h"
#include "platform/runtime/AsyncStream.h"

namespace horavo {

class SSEStreamer : public std::enable_shared_from_this<SSEStreamer> {
public:
    using Stream = AsyncStream<std::string>;

    static std::shared_ptr<SSEStreamer> make(boost::asio::any_io_executor executor, http::SessionSettings base = {});
    SSEStreamer(const SSEStreamer&) = delete;
    SSEStreamer& operator=(const SSEStreamer&) = delete;

    // Starts the request before it returns. A second call returns a stream
    // that ends at once with APIError (client, status 0) and sends nothing; the
    // first stream goes on. A request the session refuses (a header value with
    // a line break, say) ends the stream with APIError::network.
    Stream stream(http::Request request);

    // Ends the stream normally at once and stops the transfer. Safe from any
    // thread, and at any time.
    void cancel();

    // The streamer's session: `base` with 120 s without data (for a request
    // that sets no idle limit of its own) and 600 s for the whole answer.
    static http::SessionSettings sessionSettings(http::SessionSettings base);

private:
    SSEStreamer(boost::asio::any_io_executor executor, http::SessionSettings base);

    static boost::asio::awaitable<void> readLoop(std::shared_ptr<SSEStreamer> self,
                                                 std::shared_ptr<http::Session> session,
                                                 std::shared_ptr<http::BodyStream> body,
                                                 std::shared_ptr<Stream::Continuation> continuation);
    bool wasCancelled();
    void ended();

    const boost::asio::any_io_executor strand_;
    const http::SessionSettings base_;

    // What cancel() reaches from any thread.
    std::mutex mutex_;
    bool started_ = false;
    bool cancelled_ = false;
    std::shared_ptr<Stream::Continuation> continuation_;
    std::shared_ptr<http::BodyStream> body_;
};

}  // namespace horavo
