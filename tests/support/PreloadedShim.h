#pragma once
// What a second process needs to start with a shim loaded (LD_PRELOAD), such
// as the one that fails a read or an open (FailReadShim.cpp), and the shim's
// settings: set in the environment for the life of the object, then put back.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ScratchDirectory.h"

namespace horavo::test {

class PreloadedShim {
public:
    PreloadedShim(const char* shim, const std::vector<std::pair<std::string, std::string>>& settings) {
        // A sanitized program starts with the shim only so.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
        set("LD_PRELOAD", shim);
        set("ASAN_OPTIONS", options);
        for (const auto& [name, value] : settings) set(name, value);
    }

private:
    void set(const std::string& name, const std::string& value) {
        variables_.push_back(std::make_unique<ScopedEnv>(name, value.c_str()));
    }
    std::vector<std::unique_ptr<ScopedEnv>> variables_;
};

// What a shim's log (a file it writes its lines into) holds; "" without one.
inline std::string shimLines(const std::filesystem::path& log) {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace horavo::test
