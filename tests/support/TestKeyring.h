#pragma once
// A private Secret Service for test programs: a session bus of their own
// (dbus-run-session) with gnome-keyring's secrets component, unlocked with a
// random password, and scratch HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR.
// Nothing outlives the program: the daemon ends with its bus, and the scratch
// directory is removed when the program ends.
//
// Use it as the test program's main:
//     int main(int argc, char** argv) { return horavo::test::runTestsWithKeyring(argc, argv); }

namespace horavo::test {

// Set inside the private session; a program started with it set runs as is.
inline constexpr const char* testKeyringVariable = "HORAVO_TEST_KEYRING";

// Outside the session (and not just listing tests): runs this program again
// under dbus-run-session and returns its exit status. Inside: starts the
// keyring daemon, then runs the tests.
int runTestsWithKeyring(int argc, char** argv);

}  // namespace horavo::test
