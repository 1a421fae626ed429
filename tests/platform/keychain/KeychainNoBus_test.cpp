// With no session bus to reach, reads give none and adds fail, at once.

#include <gtest/gtest.h>

#include "platform/keychain/Keychain.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

TEST(KeychainWithoutBus, ReadsNothingAndAddsFail) {
    test::ScratchDirectory dir;
    const std::string address = "unix:path=" + (dir.path() / "no-bus").string();
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address.c_str());
    const KeychainQuery query{"app.test.service", "default", std::nullopt};
    const std::vector<std::uint8_t> data{1, 2, 3};
    Keychain& keychain = secretServiceKeychain();
    EXPECT_EQ(keychain.copyData(query), std::nullopt);
    EXPECT_FALSE(keychain.add(query, data));
    keychain.remove(query);
    EXPECT_EQ(keychain.copyData(query), std::nullopt);
}

}  // namespace
}  // namespace horavo
