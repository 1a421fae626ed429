#include "widgets/ServerURL.h"

#include <boost/url/parse.hpp>

namespace horavo {

std::optional<boost::urls::url> sessionServerURL(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return std::nullopt;
    return boost::urls::url(*parsed);
}

}  // namespace horavo
