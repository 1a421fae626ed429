// The widget page store over whatever another process left in the suite (a
// value of any kind under either key): the page and the direction always
// read, the direction is 1 or -1, a move saturates, and the page a widget
// shows from it is within its pages, its rows within the list.

#include <limits>
#include <memory>

#include "fuzz/FuzzSupport.h"
#include "kit/model/Saturating.h"
#include "kit/widgetdata/WidgetPaging.h"
#include "platform/defaults/InMemoryDefaultsSuite.h"

using namespace horavo;

namespace {

void storeAnything(fuzz::FuzzInput& input, DefaultsSuite& suite, const std::string& key) {
    switch (input.pick(7)) {
        case 0: suite.setData(key, input.text(16)); break;
        case 1: suite.setString(key, input.text(16)); break;
        case 2: suite.setInteger(key, input.integer<int64_t>()); break;
        case 3: suite.setDouble(key, input.real()); break;
        case 4: suite.setFlag(key, input.flag()); break;
        case 5: suite.remove(key); break;
        default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    auto suite = std::make_shared<InMemoryDefaultsSuite>();
    WidgetPageStore store(suite);
    for (int step = 0; step < 32 && !input.empty(); ++step) {
        storeAnything(input, *suite, store.key());
        storeAnything(input, *suite, store.dirKey());
        const int64_t before = store.raw();
        const int64_t direction = store.direction();
        HORAVO_FUZZ_CHECK(direction == 1 || direction == -1);
        if (input.flag()) {
            const auto delta = input.integer<int64_t>();
            store.move(delta);
            HORAVO_FUZZ_CHECK(store.raw() == saturatingAdd(before, delta));
            HORAVO_FUZZ_CHECK(store.direction() == (delta < 0 ? -1 : 1));
        } else if (input.flag()) {
            store.reset();
            HORAVO_FUZZ_CHECK(store.raw() == 0);
        }

        const auto total = input.integer<int64_t>(), perPage = input.integer<int64_t>();
        const int64_t pages = WidgetPaging::pages(total, perPage);
        HORAVO_FUZZ_CHECK(pages >= 1);
        const int64_t page = WidgetPaging::page(store.raw(), pages);
        HORAVO_FUZZ_CHECK(page >= 0 && page < pages);
        const auto range = WidgetPaging::range(page, perPage, total);
        HORAVO_FUZZ_CHECK(range.lower >= 0 && range.lower <= range.upper);
        HORAVO_FUZZ_CHECK(range.upper <= std::max<int64_t>(total, 0));
        if (perPage > 0) HORAVO_FUZZ_CHECK(range.size() <= perPage);
    }
    return 0;
}
