// Data written from a byte view: stored exactly, an empty view is empty
// data, and the stored value owes nothing to the caller's buffer afterwards.

#include <gtest/gtest.h>

#include <string>

#include "platform/defaults/InMemoryDefaultsSuite.h"
#include "platform/defaults/SQLiteDefaultsSuite.h"
#include "tests/support/ScratchDirectory.h"

namespace horavo {
namespace {

TEST(DefaultsBytes, ViewsAreStoredExactlyAndOwnNothing) {
    test::ScratchDirectory dir;
    const std::shared_ptr<DefaultsSuite> suites[] = {SQLiteDefaultsSuite::open(dir.path() / "suite.sqlite"),
                                                     std::make_shared<InMemoryDefaultsSuite>()};
    for (const auto& suite : suites) {
        ASSERT_TRUE(suite);
        std::string big(300000, '\0');
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
        const std::string cases[] = {std::string(), std::string("a\0b", 3), big};
        for (const std::string& bytes : cases) {
            std::string buffer = bytes;
            ASSERT_TRUE(suite->setData("k", std::string_view(buffer)));
            buffer.assign(buffer.size(), 'x');  // the caller reuses its buffer
            buffer.clear();
            buffer.shrink_to_fit();
            const auto stored = suite->data("k");
            ASSERT_TRUE(stored.has_value()) << bytes.size();
            EXPECT_EQ(std::string(stored->begin(), stored->end()), bytes);
        }
        // The same through a value, and text next to it.
        ASSERT_TRUE(suite->setData("d", DefaultsData{1, 2, 3}));
        std::string text = "kept text";
        ASSERT_TRUE(suite->setString("t", text));
        text.assign("changed!!");
        EXPECT_EQ(suite->data("d"), (DefaultsData{1, 2, 3}));
        EXPECT_EQ(suite->string("t"), "kept text");
        EXPECT_FALSE(suite->string("k"));
    }
}

}  // namespace
}  // namespace horavo
