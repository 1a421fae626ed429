#pragma once
// fontconfig and its font loaders keep caches for the life of the process,
// which LeakSanitizer reports at exit. Suppressed by library name, for the
// third-party libraries only.

#include <filesystem>
#include <fstream>
#include <string>

extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libfreetype.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libharfbuzz.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n";
}

namespace horavo::test {

// The LSAN_OPTIONS for a child process of the test, which is built with the
// sanitizers too: the same suppressions and the `extra` lines, written to a
// file in `dir`.
inline std::string childLeakOptions(const std::filesystem::path& dir, const char* extra = "") {
    const std::filesystem::path file = dir / "lsan.supp";
    std::ofstream(file) << __lsan_default_suppressions() << extra;
    return "suppressions=" + file.string();
}

}  // namespace horavo::test
