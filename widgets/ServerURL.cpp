/*
 * Turns server texts into one spelling, so that two of them can be compared as plain strings.
 */
#include "widgets/ServerURL.h"

#include <boost/url/parse.hpp>

namespace horavo {

std::string asciiLowercase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::optional<boost::urls::url> sessionServerURL(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return std::nullopt;
    // The parse result only views the caller's text; the copy owns its characters, so it may
    // outlive that text and be edited.
    return boost::urls::url(*parsed);
}

std::optional<std::string> canonicalServer(std::string_view text) {
    auto url = sessionServerURL(text);
    if (!url || !url->has_authority() || url->encoded_host().empty()) return std::nullopt;
    url->normalize_scheme();
    // Host names and IP literals alike; percent-escapes get their upper-case
    // hex back from the authority's normalization.
    url->set_encoded_host(asciiLowercase(url->encoded_host()));
    url->normalize_authority();
    if (url->has_port()) {
        const bool defaultPort = (url->scheme_id() == boost::urls::scheme::http && url->port_number() == 80) ||
                                 (url->scheme_id() == boost::urls::scheme::https && url->port_number() == 443);
        if (url->port().empty() || defaultPort) url->remove_port();
    }
    std::string path(url->encoded_path());
    while (!path.empty() && path.back() == '/') path.pop_back();
    url->set_encoded_path(path);
    return std::string(url->buffer());
}

bool sameServer(std::string_view a, std::string_view b) {
    const auto left = canonicalServer(a);
    const auto right = canonicalServer(b);
    if (left && right) return *left == *right;
    // Reached when either text has no canonical form: then only identical bytes match, so two
    // empty texts count as the same server.
    return a == b;
}

}  // namespace horavo
