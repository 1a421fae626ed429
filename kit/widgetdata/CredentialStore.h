#pragma once
// The keychain store of the signed-in session. The session lives in one
// generic-password item (the configured access group first, the ungrouped
// item as the second choice); a copy under fallbackKey in the defaults, left
// by older versions, is never written and never outlives the keychain's
// item: a load that reads it moves it into the keychain (removing the copy
// once the keychain gives it back), a load that the keychain answers removes
// any copy left beside it, and save and clear remove it.
// Nothing here fails loudly: a store keeps no session in memory and every
// call goes to the keychain and the defaults afresh. Whether the keychain
// kept a session is what load() gives back; save() says whether the plain
// copy is gone.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kit/widgetdata/StoredSession.h"
#include "platform/defaults/DefaultsSuite.h"
#include "platform/keychain/Keychain.h"

namespace horavo {

class CredentialStore {
public:
    CredentialStore(std::shared_ptr<DefaultsSuite> defaults, std::optional<std::string> accessGroup,
                    Keychain& keychain = secretServiceKeychain());
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;

    // One store for the process, on AppGroup::defaults() and
    // AppGroup::keychainGroup(), made on first use.
    static CredentialStore& shared();

    // None when nothing usable is stored. A session read from the plain
    // copy is written to the keychain, and the copy removed once that write
    // reads back; one the keychain gives removes any plain copy there is. A
    // copy that cannot be read is none, and nothing is decided on it; when
    // that none is the answer, `unreadable` (when given) gets the reason,
    // since a session may be there all the same.
    std::optional<StoredSession> load(std::string* unreadable = nullptr) const;
    // Whether the keychain's item is there but locked (load() cannot read it).
    bool locked() const;
    // Writes the session to the keychain and removes the plain copy. True
    // when no plain copy is left (removed, or none was there); false also
    // when the copy could not be read to tell, and then it stays where it
    // is. A keychain write that failed shows in load().
    bool save(const StoredSession& session) const;
    void clear() const;

    const std::string service;
    const std::string account = "default";
    const std::string fallbackKey = "horavo.session.fallback";
    const std::shared_ptr<DefaultsSuite> defaults;
    const std::optional<std::string> accessGroup;

private:
    std::optional<std::vector<std::uint8_t>> keychainRead() const;
    void keychainWrite(std::span<const std::uint8_t> bytes) const;
    void moveIntoKeychain(const StoredSession& session, std::span<const std::uint8_t> plain) const;
    KeychainQuery baseQuery(const std::optional<std::string>& group) const;
    // Whether a read of the plain copy found none.
    static bool noCopyLeft(const DefaultsRead& stored);

    Keychain& keychain_;
};

}  // namespace horavo
