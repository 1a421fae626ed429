#include "platform/text/TextCompare.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include <unicode/bytestream.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>

#include "platform/text/CurrentLocale.h"
#include "platform/text/Unicode.h"
#include "platform/text/Utf8Pieces.h"

namespace horavo::text {

namespace {

// ICU's NFC instance is immutable and safe to share between threads.
const icu::Normalizer2* nfc() {
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* made = icu::Normalizer2::getNFCInstance(status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    return instance;
}

icu::StringPiece icuPiece(std::string_view piece) {
    return icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size()));
}

// Like detail::pieceEnd, but moved back to a code point that composition
// never reaches across, so that composing piece by piece gives the same
// result as composing the whole text.
std::size_t composablePieceEnd(std::string_view valid, std::size_t start) {
    const std::size_t end = detail::pieceEnd(valid, start);
    if (end == valid.size()) return end;
    std::size_t cut = end;
    for (int tries = 0; tries < 4096 && cut > start; ++tries) {
        std::size_t i = cut;
        if (nfc()->hasBoundaryBefore(static_cast<UChar32>(detail::nextCodePoint(valid, i)))) {
            return cut;
        }
        do {
            --cut;
        } while (cut > start && !detail::isLeadByte(valid[cut]));
    }
    return end;
}

bool isComposed(std::string_view valid) {
    for (std::size_t start = 0; start < valid.size();) {
        const std::size_t end = composablePieceEnd(valid, start);
        UErrorCode status = U_ZERO_ERROR;
        const bool yes = nfc()->isNormalizedUTF8(icuPiece(valid.substr(start, end - start)), status);
        if (U_FAILURE(status) || !yes) return false;
        start = end;
    }
    return true;
}

std::string composeValid(std::string_view valid) {
    std::string out;
    out.reserve(valid.size());
    icu::StringByteSink<std::string> sink(&out);
    for (std::size_t start = 0; start < valid.size();) {
        const std::size_t end = composablePieceEnd(valid, start);
        const std::string_view piece = valid.substr(start, end - start);
        UErrorCode status = U_ZERO_ERROR;
        const std::size_t before = out.size();
        nfc()->normalizeUTF8(0, icuPiece(piece), sink, nullptr, status);
        if (U_FAILURE(status)) {
            out.resize(before);
            out.append(piece);
        }
        start = end;
    }
    return out;
}

// Calls use(view of the composed form) without copying text that is already
// composed (ASCII, or well-formed text that passes the NFC check).
template <typename Use>
auto withComposed(std::string_view text, Use use) {
    if (detail::isAscii(text)) return use(text);
    std::string repaired;
    std::string_view valid = text;
    if (!isValidUtf8(text)) {
        repaired = repairedUtf8(text);
        valid = repaired;
    }
    if (nfc() == nullptr || isComposed(valid)) return use(valid);
    const std::string out = composeValid(valid);
    return use(std::string_view(out));
}

// The two strengths in use: the locale's default, and secondary, which
// ignores case but keeps accents.
enum class Strength { standard = 0, secondary = 1 };

// A collator per locale and strength, made once under a lock (ICU loads its
// rules lazily) and never freed; each thread uses its own clone of it.
std::unique_ptr<icu::Collator> newCollator(const std::string& locale, Strength strength) {
    static std::mutex lock;
    using Key = std::pair<std::string, Strength>;
    static auto* const prototypes = new std::map<Key, std::unique_ptr<icu::Collator>>;
    std::lock_guard guard(lock);
    Key key{locale, strength};
    auto found = prototypes->find(key);
    if (found == prototypes->end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale(locale.c_str()), status));
        if (U_FAILURE(status)) made.reset();
        if (made && strength == Strength::secondary) made->setStrength(icu::Collator::SECONDARY);
        found = prototypes->emplace(std::move(key), std::move(made)).first;
    }
    return found->second ? std::unique_ptr<icu::Collator>(found->second->clone()) : nullptr;
}

struct CachedCollator {
    std::string locale;
    std::unique_ptr<icu::Collator> collator;
};

icu::Collator* collatorFor(const std::string& locale, Strength strength) {
    thread_local CachedCollator cached[2];
    CachedCollator& slot = cached[static_cast<int>(strength)];
    if (!slot.collator || slot.locale != locale) {
        slot.collator = newCollator(locale, strength);
        slot.locale = locale;
    }
    return slot.collator.get();
}

// The collator's order of a and b; textCompare when there is no collator,
// for texts ICU cannot take whole, and when ICU reports a failure.
std::weak_ordering collate(std::string_view a, std::string_view b, Strength strength) {
    icu::Collator* collator = collatorFor(currentLocale(), strength);
    if (collator == nullptr || a.size() > detail::ICU_PIECE_BYTES || b.size() > detail::ICU_PIECE_BYTES) {
        return textCompare(a, b);
    }
    const std::string ra = isValidUtf8(a) ? std::string() : repairedUtf8(a);
    const std::string rb = isValidUtf8(b) ? std::string() : repairedUtf8(b);
    const std::string_view va = ra.empty() ? a : std::string_view(ra);
    const std::string_view vb = rb.empty() ? b : std::string_view(rb);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = collator->compareUTF8(icuPiece(va), icuPiece(vb), status);
    if (U_FAILURE(status)) return textCompare(a, b);
    if (result == UCOL_LESS) return std::weak_ordering::less;
    if (result == UCOL_GREATER) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

}  // namespace

std::string composed(std::string_view text) {
    return withComposed(text, [](std::string_view form) { return std::string(form); });
}

bool textEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    return withComposed(a, [&](std::string_view ca) {
        return withComposed(b, [&](std::string_view cb) { return ca == cb; });
    });
}

std::strong_ordering textCompare(std::string_view a, std::string_view b) {
    if (a == b) return std::strong_ordering::equal;
    // UTF-8 byte order (unsigned) is the order of scalar values.
    return withComposed(a, [&](std::string_view ca) {
        return withComposed(b, [&](std::string_view cb) { return ca <=> cb; });
    });
}

std::size_t textHash(std::string_view text) {
    return withComposed(text, [](std::string_view form) { return std::hash<std::string_view>{}(form); });
}

std::weak_ordering localizedCompare(std::string_view a, std::string_view b) {
    return collate(a, b, Strength::standard);
}

std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    return collate(a, b, Strength::secondary);
}

}  // namespace horavo::text
