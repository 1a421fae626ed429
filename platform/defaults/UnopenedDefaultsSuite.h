#pragma once
// Stands for a suite that could not be opened this time: every read fails,
// and every write, update and lock fails with the reason of the opening, so
// whatever needs the suite fails with it and nothing goes anywhere else.

#include <string>

#include "platform/defaults/DefaultsSuite.h"

namespace horavo {

class UnopenedDefaultsSuite final : public DefaultsSuite {
public:
    explicit UnopenedDefaultsSuite(std::string problem) : problem_(std::move(problem)) {}

    const std::string& problem() const { return problem_; }

protected:
    DefaultsRead read(std::string_view) const override { return {std::nullopt, problem_}; }
    bool write(std::string_view, const DefaultsValue&) override { return false; }
    bool erase(std::string_view) override { return false; }
    bool writeData(std::string_view, std::string_view) override { return false; }
    bool readModifyWrite(std::string_view, const Change&, std::string* problem) override {
        *problem = problem_;
        return false;
    }
    std::unique_ptr<DefaultsLock> takeLock(std::string_view, std::string* problem) override {
        *problem = problem_;
        return nullptr;
    }
    std::unique_ptr<DefaultsLock> waitForLock(std::string_view, LockMode, std::chrono::milliseconds,
                                              std::string* problem) override {
        *problem = problem_;
        return nullptr;
    }

private:
    const std::string problem_;
};

}  // namespace horavo
