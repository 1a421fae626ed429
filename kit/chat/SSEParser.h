#pragma once
// Cuts the bytes of an event stream into lines and assembles the "data:"
// lines of each event into one payload. Lines end at LF (one CR before it is
// dropped); an empty line ends an event; comments and every field but "data"
// are ignored. Text that is not UTF-8 is repaired: each maximal ill-formed
// subpart becomes U+FFFD.
//
// The work is linear in the bytes fed: each byte is searched for a line feed
// once, however many pieces a line arrives in, and consumed lines are never
// moved.

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace horavo {

class SSEParser {
public:
    // Receives each payload as soon as the bytes that end its event are fed.
    // A reference to a callable taking std::string&&; it may keep the payload.
    class Sink {
    public:
        template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Sink>>>
        Sink(F&& f) noexcept  // NOLINT: made from any callable in place
            : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
              call_([](void* object, std::string&& payload) {
                  (*static_cast<std::remove_reference_t<F>*>(object))(std::move(payload));
              }) {}
        void operator()(std::string&& payload) const { call_(object_, std::move(payload)); }

    private:
        void* object_;
        void (*call_)(void*, std::string&&);
    };

    // The payloads of the events these bytes complete, in order.
    void feed(std::string_view bytes, Sink sink);
    std::vector<std::string> feed(std::string_view bytes);

    // The payloads still pending at the end of the answer: a last line
    // without its line feed counts, and so does an event without its empty
    // line. The parser is empty afterwards.
    void finish(Sink sink);
    std::vector<std::string> finish();

private:
    // Complete lines, each ended by LF. `valid`: known to be UTF-8.
    void lines(std::string_view region, bool valid, Sink& sink);
    void line(std::string_view line, bool valid, Sink& sink);

    std::string buffer_;    // bytes after the last line feed, none of them LF
    std::string data_;      // the event's data values so far, joined by LF
    bool hasData_ = false;  // the event has a data line (its value may be empty)
};

}  // namespace horavo
