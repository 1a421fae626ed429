#pragma once
// The server coders, as the request core uses them, for record tests.

#include <string>
#include <string_view>

#include "kit/model/HoravoJSON.h"

namespace horavo::coding {

template <class T>
T decode(std::string_view json) {
    return HoravoJSON::decoder().decode<T>(json);
}

template <class T>
std::string encode(const T& value) {
    return HoravoJSON::encoder().encode(value);
}

}  // namespace horavo::coding
