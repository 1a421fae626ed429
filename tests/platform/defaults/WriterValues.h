#pragma once
// The values the writer helper stores: sizes from 0 to about 64 KiB, so a torn
// or mixed write could not pass for one of them.

#include <string>

namespace horavo::test {

inline constexpr int WRITER_VALUE_COUNT = 17;

inline std::string writerValue(int round) {
    const int i = round % WRITER_VALUE_COUNT;
    std::string value = "value-" + std::to_string(i) + ":";
    value.append(static_cast<std::size_t>(i) * static_cast<std::size_t>(i) * 230, static_cast<char>('A' + i));
    return value;
}

}  // namespace horavo::test
