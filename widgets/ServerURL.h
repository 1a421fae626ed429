#pragma once
// A stored session's server text as a URL: only what reads as an absolute
// URI counts; anything else, the empty text included, is none.

#include <boost/url/url.hpp>

#include <optional>
#include <string_view>

namespace horavo {

std::optional<boost::urls::url> sessionServerURL(std::string_view text);

}  // namespace horavo
