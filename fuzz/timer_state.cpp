// The persisted timer-engine state on any bytes, directly and through a
// defaults store over an in-memory suite and a SQLite one: a stored value
// reads as exactly what the decoder makes of its bytes (none for empty data
// and for values that are not data), a state that decodes encodes to a text
// that decodes to the same state and encodes to the same bytes again, and
// what the store saves it loads back.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "kit/sync/DefaultsTimerStore.h"
#include "kit/sync/TimerState.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/support/ScratchDirectory.h"

using namespace horavo;

namespace {

// A folder of this process's own, removed at exit (after the stores in it,
// which are made later and so go first).
const std::filesystem::path& scratch() {
    static const test::ScratchDirectory dir;
    return dir.path();
}

void throughStore(const std::shared_ptr<DefaultsSuite>& suite, std::string_view bytes,
                  const std::optional<TimerEngineState>& decoded) {
    DefaultsTimerStore store(suite, TIMER_ENGINE_STATE_KEY);
    suite->setData(TIMER_ENGINE_STATE_KEY, bytes);
    HORAVO_FUZZ_CHECK(store.load() == decoded);
    // The same bytes as text are not the state.
    suite->setString(TIMER_ENGINE_STATE_KEY, bytes);
    HORAVO_FUZZ_CHECK(!store.load());
    if (decoded) {
        suite->remove(TIMER_ENGINE_STATE_KEY);
        store.save(*decoded);
        HORAVO_FUZZ_CHECK(store.load() == decoded);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const auto memory = std::make_shared<InMemoryDefaultsSuite>();
    static const std::shared_ptr<DefaultsSuite> sqlite = SQLiteDefaultsSuite::open(scratch() / "suite.sqlite");
    HORAVO_FUZZ_CHECK(sqlite != nullptr);

    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<TimerEngineState> decoded = decodeTimerEngineState(bytes);
    if (size == 0) HORAVO_FUZZ_CHECK(!decoded);
    if (decoded) {
        const std::string encoded = encodeTimerEngineState(*decoded);
        const auto again = decodeTimerEngineState(encoded);
        HORAVO_FUZZ_CHECK(again == decoded);
        HORAVO_FUZZ_CHECK(encodeTimerEngineState(*again) == encoded);
    }
    throughStore(memory, bytes, decoded);
    throughStore(sqlite, bytes, decoded);
    return 0;
}
