#pragma once
// A suite opened at its use: until an opening has worked, every use (a read,
// a write, an update, a lock) tries to open it once, and fails with that
// attempt's reason when it did not work; the first suite an attempt gives
// is kept, and every later use goes to it. So a failure of the opening that
// may pass (a busy file, an I/O error) lasts for the use that met it only,
// and nothing ever goes anywhere else.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/defaults/DefaultsSuite.h"

namespace horavo {

class ReopeningDefaultsSuite final : public DefaultsSuite {
public:
    // One attempt: the suite, or why there is none this time (`problem`).
    using Open = std::function<SuiteOpening()>;

    explicit ReopeningDefaultsSuite(Open open) : open_(std::move(open)) {}

    // The suite an attempt gave; null while none has worked. Makes no attempt.
    std::shared_ptr<DefaultsSuite> opened() const;

protected:
    DefaultsRead read(std::string_view key) const override;
    bool write(std::string_view key, const DefaultsValue& value) override;
    bool erase(std::string_view key) override;
    bool writeData(std::string_view key, std::string_view bytes) override;
    bool readModifyWrite(std::string_view key, const Change& change, std::string* problem) override;
    std::unique_ptr<DefaultsLock> takeLock(std::string_view name, std::string* problem) override;
    std::unique_ptr<DefaultsLock> waitForLock(std::string_view name, LockMode mode, std::chrono::milliseconds wait,
                                              std::string* problem) override;

private:
    // The suite, opened now when it was not yet; null with the reason in
    // `problem` when this attempt failed.
    std::shared_ptr<DefaultsSuite> suite(std::string& problem) const;

    const Open open_;
    // Held across an attempt, so threads that use the suite together make
    // one attempt at a time and each sees the suite the one before opened.
    mutable std::mutex mutex_;
    mutable std::shared_ptr<DefaultsSuite> suite_;
};

}  // namespace horavo
