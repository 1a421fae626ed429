#include "kit/widgetdata/CredentialStore.h"

#include <exception>
#include <string_view>

#include "kit/widgetdata/AppGroup.h"
#include "kit/widgetdata/BuildSettings.h"

namespace horavo {

namespace {

std::optional<StoredSession> decodeSession(std::span<const std::uint8_t> bytes) {
    try {
        const std::string_view json(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return JSONDecoder{}.decode<StoredSession>(json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

CredentialStore::CredentialStore(std::shared_ptr<DefaultsSuite> defaults, std::optional<std::string> accessGroup,
                                 Keychain& keychain)
    : service(BuildSettings::keychainService),
      defaults(std::move(defaults)),
      accessGroup(std::move(accessGroup)),
      keychain_(keychain) {}

CredentialStore& CredentialStore::shared() {
    static CredentialStore store(AppGroup::defaults(), AppGroup::keychainGroup());
    return store;
}

KeychainQuery CredentialStore::baseQuery(const std::optional<std::string>& group) const {
    return KeychainQuery{service, account, group};
}

// The configured group first, then the ungrouped item; with no group both
// attempts are the same ungrouped query.
std::optional<std::vector<std::uint8_t>> CredentialStore::keychainRead() const {
    if (auto bytes = keychain_.copyData(baseQuery(accessGroup))) return bytes;
    return keychain_.copyData(baseQuery(std::nullopt));
}

void CredentialStore::keychainWrite(std::span<const std::uint8_t> bytes) const {
    for (const auto& group : {accessGroup, std::optional<std::string>()}) {
        const KeychainQuery query = baseQuery(group);
        keychain_.remove(query);
        if (keychain_.add(query, bytes)) return;
    }
}

std::optional<StoredSession> CredentialStore::load(std::string* unreadable) const {
    if (const auto bytes = keychainRead()) {
        if (auto session = decodeSession(*bytes)) {
            // A plain copy beside the keychain's session holds a token in the
            // clear for nothing: it goes, and a removal that fails (or a read
            // that could not tell) is tried again by the next load.
            if (defaults && defaults->lookup(fallbackKey).value) defaults->remove(fallbackKey);
            return session;
        }
    }
    if (!defaults) return std::nullopt;
    // A copy that cannot be read is no session now, and stays for a later load.
    const DefaultsRead stored = defaults->lookup(fallbackKey);
    if (stored.failed() && unreadable) *unreadable = stored.failure;
    const auto* fallback = stored.value ? std::get_if<DefaultsData>(&*stored.value) : nullptr;
    if (!fallback) return std::nullopt;
    auto session = decodeSession(*fallback);
    if (session) moveIntoKeychain(*session, *fallback);
    return session;
}

// The plain copy holds the token in the clear: once the keychain is usable
// the session goes there, and the copy goes only when the keychain reads
// back that very session, so a failed or half-done write loses nothing.
void CredentialStore::moveIntoKeychain(const StoredSession& session, std::span<const std::uint8_t> plain) const {
    keychainWrite(plain);
    const auto kept = keychainRead();
    if (!kept || decodeSession(*kept) != session) return;
    defaults->remove(fallbackKey);
}

bool CredentialStore::save(const StoredSession& session) const {
    std::string json;
    try {
        json = JSONEncoder{}.encode(session);
    } catch (const std::exception&) {
        return !defaults || noCopyLeft(defaults->lookup(fallbackKey));
    }
    keychainWrite(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    if (!defaults) return true;
    // A copy that cannot be read to tell stays: it may be the only place the
    // previous session is in (a locked keychain), and a switch taken back
    // puts that one back.
    const DefaultsRead stored = defaults->lookup(fallbackKey);
    if (stored.value) return defaults->remove(fallbackKey);
    return noCopyLeft(stored);
}

bool CredentialStore::noCopyLeft(const DefaultsRead& stored) { return !stored.failed() && !stored.value; }

bool CredentialStore::locked() const {
    if (keychain_.isLocked(baseQuery(accessGroup))) return true;
    return accessGroup && keychain_.isLocked(baseQuery(std::nullopt));
}

void CredentialStore::clear() const {
    keychain_.remove(baseQuery(accessGroup));
    keychain_.remove(baseQuery(std::nullopt));
    if (defaults) defaults->remove(fallbackKey);
}

}  // namespace horavo
