/*
 * Keeps one process-wide locale provider behind a mutex; readers copy the shared pointer under the
 * lock and call the provider after releasing it, so a provider may itself use these functions
 * without deadlock.
 */
#include "platform/text/CurrentLocale.h"

#include <memory>
#include <mutex>
#include <utility>

#include <unicode/locid.h>

namespace horavo::text {

namespace {

std::mutex& providerLock() {
    static std::mutex lock;
    return lock;
}

// Shared so that a call in progress keeps its provider alive while another
// thread installs a new one.
std::shared_ptr<const LocaleProvider>& installedProvider() {
    static std::shared_ptr<const LocaleProvider> provider;
    return provider;
}

}  // namespace

std::string currentLocale() {
    std::shared_ptr<const LocaleProvider> provider;
    {
        std::lock_guard guard(providerLock());
        provider = installedProvider();
    }
    if (provider) return (*provider)();
    return icu::Locale::getDefault().getName();
}

LocaleProvider setLocaleProvider(LocaleProvider provider) {
    std::shared_ptr<const LocaleProvider> next;
    // An empty function is stored as a null pointer, which currentLocale() takes as the sign to
    // ask ICU.
    if (provider) next = std::make_shared<const LocaleProvider>(std::move(provider));
    std::shared_ptr<const LocaleProvider> previous;
    {
        std::lock_guard guard(providerLock());
        previous = std::exchange(installedProvider(), std::move(next));
    }
    // Copied after the lock is released, since running calls may still share the old provider.
    return previous ? *previous : LocaleProvider{};
}

}  // namespace horavo::text
