/*
 * Picks a person's display name, falling back to one built from the e-mail address. fromEmail
 * makes two passes over user-perceived characters: the first stops at "@" and collapses
 * separators, the second capitalises words. No state is kept between calls.
 */
#include "kit/model/PersonName.h"

#include <vector>

#include "platform/text/Unicode.h"

namespace horavo::PersonName {

namespace {

bool isSeparator(const std::string& character) {
    return character == "." || character == "_" || character == "-";
}

// ASCII letters, digits and "_"; a letter with a combining mark is one
// character and not a word character.
bool isWordCharacter(const std::string& character) {
    if (character.size() != 1) return false;
    const char c = character[0];
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string name(std::optional<std::string_view> displayName, std::string_view email) {
    if (displayName) {
        std::string trimmed = text::trimBlanks(*displayName);
        // A name of blanks alone counts as missing.
        if (!trimmed.empty()) return trimmed;
    }
    return fromEmail(email);
}

std::string fromEmail(std::string_view email) {
    const std::vector<std::string> characters = text::graphemeClusters(email);

    // The local part, with each run of separators as one space.
    std::vector<std::string> spaced;
    bool inSeparatorRun = false;
    for (const std::string& character : characters) {
        // Without an "@" the whole text is used; with one at the start the result is empty.
        if (character == "@") break;
        if (isSeparator(character)) {
            if (!inSeparatorRun) spaced.emplace_back(" ");
            inSeparatorRun = true;
        } else {
            spaced.push_back(character);
            inSeparatorRun = false;
        }
    }

    std::string out;
    bool wordStart = true;
    for (const std::string& character : spaced) {
        if (isWordCharacter(character)) {
            const char c = character[0];
            // Any character outside the word set starts a new word, so "o'neil" gives "O'Neil". A
            // leading digit uses up the word start: "2nd" stays as it is.
            out.push_back(wordStart && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
            wordStart = false;
        } else {
            out.append(character);
            wordStart = true;
        }
    }
    // Separators at either end have become spaces: "_jan_" is " Jan " here and returns "Jan".
    return text::trimBlanks(out);
}

}  // namespace horavo::PersonName
