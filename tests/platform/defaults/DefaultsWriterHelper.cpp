// A second process for the cross-process tests: writes the values of a known
// set under one key, round after round, while the test process reads.
//   defaults_writer_helper <database file> <key> <rounds>
// Prints "ready" after the first write and "done" at the end.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/platform/defaults/WriterValues.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    auto suite = horavo::SQLiteDefaultsSuite::open(argv[1]);
    if (!suite) return 3;
    const std::string key = argv[2];
    const int rounds = std::atoi(argv[3]);
    for (int r = 0; r < rounds; ++r) {
        if (!suite->setData(key, horavo::test::writerValue(r))) return 4;
        if (r == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
    std::puts("done");
    return 0;
}
