#pragma once
// An account of a development server signed in on a data folder of its own,
// whose suite file another program then holds whole (as SQLite's exclusive
// locking mode does), so that no other connection can even read it, until
// the test lets it go. This process does not open that data folder: a
// connection of its own open on the file would keep the holder out.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/ProcessGate.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/tools/widget-host/SignInSupport.h"

namespace horavo::test {

class HeldSuiteFile {
public:
    // Files in `dir`, which must outlive the object.
    explicit HeldSuiteFile(const std::filesystem::path& dir)
        : dir_(dir), data_("XDG_DATA_HOME", (dir / "data").c_str()), server("a@example.com", dir / "a.log"),
          release_(dir / "release") {}

    // Signs in and holds the file once the sign-in made it; false (with the
    // failure added) when either did not work.
    bool hold() {
        const bool signedIn = server.signIn().status == 0;
        EXPECT_TRUE(signedIn) << "the sign-in failed";
        file = groupSuiteFile();
        const bool made = std::filesystem::exists(file);
        EXPECT_TRUE(made) << file;
        if (!signedIn || !made) return false;
        holder_.emplace(std::vector<std::string>{DEFAULTS_WRITER_HELPER, "hold-file", file.string(),
                                                 release_.path().string()});
        const bool holding = holder_->readLine() == std::optional<std::string>("holding");
        EXPECT_TRUE(holding) << "the file was not held";
        return holding;
    }
    // Lets the file go, and waits until the holder has.
    void release() {
        release_.open();
        EXPECT_EQ(holder_->readLine(), std::optional<std::string>("released"));
        EXPECT_EQ(holder_->wait(), 0);
    }

    // `command` run with notifications of its own (XDG_RUNTIME_DIR): no
    // other test's post reloads its widgets.
    std::vector<std::string> unheard(const std::vector<std::string>& command) const {
        const std::filesystem::path runtime = dir_ / "runtime";
        std::filesystem::create_directories(runtime);
        std::vector<std::string> args{"/usr/bin/env", "XDG_RUNTIME_DIR=" + runtime.string()};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }

private:
    std::filesystem::path dir_;
    ScopedEnv data_;

public:
    DevServerProcess server;
    std::filesystem::path file;

private:
    ProcessGate release_;
    std::optional<ChildProcess> holder_;
};

}  // namespace horavo::test
