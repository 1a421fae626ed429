// Loads the session from the keychain in a second process and prints it as
// its JSON line, or "none". Arguments: the access group, or "-" for none.

#include <cstdio>
#include <string_view>

#include "kit/widgetdata/CredentialStore.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::optional<std::string> group;
    if (std::string_view(argv[1]) != "-") group = argv[1];
    const horavo::CredentialStore store(std::make_shared<horavo::InMemoryDefaultsSuite>(), group);
    const auto session = store.load();
    std::printf("%s\n", session ? horavo::JSONEncoder{}.encode(*session).c_str() : "none");
    return 0;
}
