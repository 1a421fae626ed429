#pragma once
// A stored session's server text as a URL: only what reads as an absolute
// URI counts; anything else, the empty text included, is none.

#include <boost/url/url.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace horavo {

std::optional<boost::urls::url> sessionServerURL(std::string_view text);

// The one spelling of a server address: scheme and host in lower case, the
// scheme's default port (and an empty one) left out, no "/" at the end of
// the path; the rest as it stands. None for a text that is no absolute URL
// with a host.
std::optional<std::string> canonicalServer(std::string_view text);

// Whether two server texts name one server: their canonical forms are equal
// (a text without one only as it stands).
bool sameServer(std::string_view a, std::string_view b);

// The text with its ASCII letters in lower case (scheme and host names are
// compared so, whatever the locale); other bytes as they stand.
std::string asciiLowercase(std::string_view text);

}  // namespace horavo
