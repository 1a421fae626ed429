#pragma once
// The JSON coders of server traffic. Dates are read from ISO 8601 text or a
// number of epoch milliseconds and written as UTC ISO text with milliseconds
// and "Z"; the server encoder also writes object keys in ascending order.
// Each call makes a new coder.

#include "kit/model/Codec.h"

namespace horavo::HoravoJSON {

inline JSONDecoder decoder() { return JSONDecoder{DateRule::server}; }
inline JSONEncoder encoder() { return JSONEncoder{DateRule::server, true}; }

}  // namespace horavo::HoravoJSON
