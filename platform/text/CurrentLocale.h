#pragma once
// The user's current locale, as an ICU locale identifier ("en_US", "cs_CZ").
// Localized comparison and currency text read it on every use; tests replace
// where it comes from so that nothing depends on the machine's settings.

#include <functional>
#include <string>

namespace horavo::text {

using LocaleProvider = std::function<std::string()>;

// The identifier from the installed provider, else the process's default
// locale (ICU's reading of the environment).
std::string currentLocale();

// Installs a provider (an empty one restores the default) and returns the
// previous one. Safe from any thread; callers already running keep the
// provider they started with.
LocaleProvider setLocaleProvider(LocaleProvider provider);

}  // namespace horavo::text
