/*
 * Forwards each use to one inner suite, which suite() opens on demand and keeps. The mutex covers
 * only the opening and the pointer: the forwarded call runs after its release, so a slow read
 * holds up no other use here.
 */
#include "platform/defaults/ReopeningDefaultsSuite.h"

namespace horavo {

std::shared_ptr<DefaultsSuite> ReopeningDefaultsSuite::opened() const {
    std::lock_guard guard(mutex_);
    return suite_;
}

std::shared_ptr<DefaultsSuite> ReopeningDefaultsSuite::suite(std::string& problem) const {
    std::lock_guard guard(mutex_);
    if (!suite_) {
        // Runs under mutex_, which is not recursive, so open_ must not use this suite itself.
        SuiteOpening opening = open_();
        suite_ = std::move(opening.suite);
        // An attempt that gives no reason gets a general one, so a failure is not left blank; on
        // success `problem` stays untouched.
        if (!suite_) problem = opening.problem.empty() ? "the suite cannot be opened" : std::move(opening.problem);
    }
    return suite_;
}

DefaultsRead ReopeningDefaultsSuite::read(std::string_view key) const {
    std::string problem;
    const auto inner = suite(problem);
    return inner ? inner->lookup(key) : DefaultsRead{std::nullopt, std::move(problem)};
}

bool ReopeningDefaultsSuite::write(std::string_view key, const DefaultsValue& value) {
    std::string problem;
    const auto inner = suite(problem);
    // A failed opening and a failed set both end as false; the opening's reason is dropped.
    return inner && inner->set(key, value);
}

bool ReopeningDefaultsSuite::erase(std::string_view key) {
    std::string problem;
    const auto inner = suite(problem);
    return inner && inner->remove(key);
}

bool ReopeningDefaultsSuite::writeData(std::string_view key, std::string_view bytes) {
    std::string problem;
    const auto inner = suite(problem);
    return inner && inner->setData(key, bytes);
}

bool ReopeningDefaultsSuite::readModifyWrite(std::string_view key, const Change& change, std::string* problem) {
    // The caller's string takes the opening's reason here, or goes on to the inner update for its
    // own.
    const auto inner = suite(*problem);
    return inner && inner->update(key, change, problem);
}

std::unique_ptr<DefaultsLock> ReopeningDefaultsSuite::takeLock(std::string_view name, std::string* problem) {
    const auto inner = suite(*problem);
    return inner ? inner->tryLock(name, problem) : nullptr;
}

std::unique_ptr<DefaultsLock> ReopeningDefaultsSuite::waitForLock(std::string_view name, LockMode mode,
                                                                  std::chrono::milliseconds wait,
                                                                  std::string* problem) {
    const auto inner = suite(*problem);
    return inner ? inner->waitLock(name, mode, wait, problem) : nullptr;
}

}  // namespace horavo
