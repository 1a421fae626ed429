/*
 * Runs intents by name through a registry and checks what reaches their handlers. The fixture
 * registers four intents whose handlers share one counter and one copy of the latest arguments, so
 * a test can tell whether a handler ran and what it was given. Arguments go in as name=value
 * texts, and a task id is turned into a full entity through a small in-memory query. A refusal has
 * to surface as IntentError with the counter untouched. The last test swaps one registration for
 * another and checks that the list does not grow.
 */
#include "platform/intents/Intent.h"

#include <gtest/gtest.h>

#include "tests/support/RunAwaitable.h"

namespace horavo::intents {
namespace {

class Tasks : public EntityQuery {
public:
    std::vector<EntityRef> all{{"t1", "Code review"}, {"t2", "Write"}};
    int requests = 0;

    // Results follow the order of ids, not of all. An id without a match adds nothing, so asking
    // for "nope" gives an empty vector, and an id asked for twice gives its entity twice. The ids
    // come by value, so the coroutine frame owns them.
    boost::asio::awaitable<std::vector<EntityRef>> entities(std::vector<std::string> ids) override {
        ++requests;
        std::vector<EntityRef> out;
        for (const auto& id : ids) {
            for (const auto& entity : all) {
                if (entity.id == id) out.push_back(entity);
            }
        }
        co_return out;
    }
    boost::asio::awaitable<std::vector<EntityRef>> entitiesMatching(std::string) override { co_return all; }
    boost::asio::awaitable<std::vector<EntityRef>> suggestedEntities() override { co_return all; }
};

// GoogleTest builds a new fixture for each test, so performed starts at 0 and a registration
// replaced in one test does not show in another.
struct Fixture : ::testing::Test {
    boost::asio::io_context io;
    IntentRegistry registry;
    std::shared_ptr<Tasks> tasks = std::make_shared<Tasks>();
    int performed = 0;
    // Holds the arguments of the last handler that copied them here. A refused run leaves the
    // earlier ones in place.
    IntentArguments seen;

    Fixture() {
        registry.addEntityType("TaskEntity", EntityType{"Task", tasks});
        // The last field of the parameter repeats the key under which the entity type was
        // registered above. The two texts must agree for task=t1 to reach the tasks query.
        IntentDescriptor start{"StartTaskIntent", "Start Task", {{"task", "Task", ParameterKind::entity, "TaskEntity"}},
                               true, "Start ${task}", ResultKind::dialog, false};
        // The handlers capture this, so they must not be called after the fixture is gone; the
        // registry holding them is a member of the same object. The arguments arrive by reference
        // and are copied into seen for checks after the run.
        registry.add(start, [this](const IntentArguments& arguments) -> boost::asio::awaitable<IntentResult> {
            ++performed;
            seen = arguments;
            // The title is not part of the input, so "Started Code review." for task=t1 shows that
            // the id was resolved before the handler ran.
            co_return IntentResult{std::nullopt, "Started " + arguments.entity("task").title + "."};
        });
        IntentDescriptor page{"WidgetPageIntent", "Page Horavo Tasks", {{"delta", "Direction", ParameterKind::integer, ""}},
                              false, std::nullopt, ResultKind::empty, false};
        registry.add(page, [this](const IntentArguments& arguments) -> boost::asio::awaitable<IntentResult> {
            ++performed;
            seen = arguments;
            co_return IntentResult{};
        });
        IntentDescriptor toggle{"ToggleTimerIntent", "Toggle Horavo Timer",
                                {{"value", "Running", ParameterKind::boolean, ""}}, false, std::nullopt,
                                ResultKind::empty, true};
        registry.add(toggle, [this](const IntentArguments& arguments) -> boost::asio::awaitable<IntentResult> {
            ++performed;
            seen = arguments;
            co_return IntentResult{};
        });
        // Gives its text back as the result value, which lets a test compare input and output
        // directly.
        IntentDescriptor named{"NameIntent", "Name", {{"name", "Name", ParameterKind::text, ""}}, false, std::nullopt,
                               ResultKind::empty, false};
        registry.add(named, [this](const IntentArguments& arguments) -> boost::asio::awaitable<IntentResult> {
            ++performed;
            seen = arguments;
            co_return IntentResult{arguments.text("name"), std::nullopt};
        });
    }

    // Drives the coroutine on io until it ends. An exception thrown inside it has to come out of
    // this call, since the refusal test catches IntentError here.
    IntentResult run(std::string name, std::vector<std::string> arguments) {
        return test::runAwaitable(io, runIntent(registry, std::move(name), std::move(arguments)));
    }
};

TEST_F(Fixture, ChecksEveryArgumentBeforePerformRuns) {
    struct Case {
        std::string intent;
        std::vector<std::string> arguments;
    };
    // Each row breaks one rule. The integer rows pin a strict decimal form: an optional minus,
    // then digits, with no plus, blank, fraction or hex prefix. 9223372036854775808 is 2^63, while
    // the largest signed 64-bit value is 2^63 - 1.
    const std::vector<Case> refused = {
        {"StartTaskIntent", {}},                              // missing task
        {"StartTaskIntent", {"task=nope"}},                   // unknown entity id
        {"StartTaskIntent", {"task=t1", "task=t2"}},          // given twice
        {"StartTaskIntent", {"task=t1", "other=1"}},          // unknown parameter
        {"StartTaskIntent", {"task"}},                        // not name=value
        {"WidgetPageIntent", {"delta=1.5"}},
        {"WidgetPageIntent", {"delta=+1"}},
        {"WidgetPageIntent", {"delta= 1"}},
        {"WidgetPageIntent", {"delta=-"}},
        {"WidgetPageIntent", {"delta="}},
        {"WidgetPageIntent", {"delta=9223372036854775808"}},  // one past 64 bits
        {"WidgetPageIntent", {"delta=0x10"}},
        {"ToggleTimerIntent", {"value=yes"}},
        {"ToggleTimerIntent", {"value=True"}},
        {"NoSuchIntent", {}},
        {"NameIntent", {"name=a\xff"}},      // not UTF-8
    };
    for (const auto& c : refused) {
        EXPECT_THROW(run(c.intent, c.arguments), IntentError) << c.intent << " " << ::testing::PrintToString(c.arguments);
    }
    // Checked after all rows, so one handler started too early anywhere would show, even in rows
    // such as task=t1 with other=1, where the first argument is good.
    EXPECT_EQ(performed, 0);
}

TEST_F(Fixture, HandsPerformTypedValues) {
    EXPECT_EQ(run("StartTaskIntent", {"task=t1"}).dialog, "Started Code review.");
    EXPECT_EQ(seen.entity("task"), (EntityRef{"t1", "Code review"}));

    // The lowest 64-bit value has no positive counterpart, so reading the digits as a signed
    // number and negating afterwards would overflow.
    run("WidgetPageIntent", {"delta=-9223372036854775808"});
    EXPECT_EQ(seen.integer("delta"), INT64_MIN);
    run("WidgetPageIntent", {"delta=-1"});
    EXPECT_EQ(seen.integer("delta"), -1);

    run("ToggleTimerIntent", {"value=false"});
    EXPECT_FALSE(seen.boolean("value"));

    // Text is taken as given, "=" and blanks included.
    EXPECT_EQ(run("NameIntent", {"name= a=b "}).value, " a=b ");
    // One run of StartTaskIntent, two of WidgetPageIntent and one each of the other two make 5, so
    // no accepted run called its handler twice.
    EXPECT_EQ(performed, 5);
}

TEST_F(Fixture, RegistryKeepsOrderAndReplacesByName) {
    std::vector<std::string> names;
    for (const auto& descriptor : registry.descriptors()) names.push_back(descriptor.typeName);
    EXPECT_EQ(names, (std::vector<std::string>{"StartTaskIntent", "WidgetPageIntent", "ToggleTimerIntent", "NameIntent"}));

    IntentDescriptor replaced{"WidgetPageIntent", "Other", {}, true, std::nullopt, ResultKind::dialog, false};
    registry.add(replaced, [](const IntentArguments&) -> boost::asio::awaitable<IntentResult> {
        co_return IntentResult{std::nullopt, "other"};
    });
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(registry.descriptor("WidgetPageIntent"), nullptr);
    EXPECT_EQ(registry.descriptor("WidgetPageIntent")->title, "Other");
    EXPECT_EQ(registry.descriptors().size(), 4u);
    // The new title shows that the descriptor was replaced; this dialog shows that the handler
    // went with it.
    EXPECT_EQ(run("WidgetPageIntent", {}).dialog, "other");
}

}  // namespace
}  // namespace horavo::intents
