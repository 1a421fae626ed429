#pragma once
// The display name of a person: the profile's name, else one made from the
// local part of the e-mail address.

#include <optional>
#include <string>
#include <string_view>

namespace horavo::PersonName {

// The blank-trimmed display name when it has any other character, else
// fromEmail(email).
std::string name(std::optional<std::string_view> displayName, std::string_view email);

// "jane.doe@x" gives "Jane Doe": runs of ".", "_" and "-" become one space,
// an ASCII letter or digit that starts a word is upper-cased, nothing is
// lower-cased. Works on user-perceived characters, so a letter carrying a
// combining accent is not taken apart.
std::string fromEmail(std::string_view email);

}  // namespace horavo::PersonName
