#pragma once
// The value an intent button carries: the intent's type name and its
// parameter values as ordered name/value texts. Equal when both match in
// order; `description()` prints "WidgetStartIntent taskId=1".

#include <string>
#include <utility>
#include <vector>

namespace horavo::intents {

struct IntentValue {
    std::string type;
    std::vector<std::pair<std::string, std::string>> parameters;

    bool operator==(const IntentValue&) const = default;

    std::string description() const {
        std::string out = type;
        for (const auto& [name, value] : parameters) {
            out += ' ';
            out += name;
            out += '=';
            out += value;
        }
        return out;
    }
};

}  // namespace horavo::intents
