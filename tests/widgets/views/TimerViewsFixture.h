#pragma once
// The sample data of the timer widget's view tests: 2026-12-16T14:00:00+01:00
// in Europe/Prague, the light scheme, and the clock texts showing that instant.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "kit/model/DayCalc.h"
#include "platform/ui/HitTest.h"
#include "platform/ui/Painter.h"
#include "platform/ui/TreeQuery.h"
#include "platform/ui/WidgetFrame.h"
#include "widgets/WidgetSamples.h"

namespace horavo::test {

inline constexpr int64_t sampleNowMs = 1'797'426'000'000;

// The views read the zone through DayCalc::current(), which reads TZ.
class PragueZone : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", "Europe/Prague", 1);
    }
    void TearDown() override {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
    }

private:
    std::optional<std::string> saved_;
};

inline const auto* const pragueZone = ::testing::AddGlobalTestEnvironment(new PragueZone);

inline Date sampleNow() { return Date::fromMs(sampleNowMs); }

inline WidgetSnapshot sample(bool running) { return WidgetSamples::snapshot(running, sampleNow(), DayCalc::current()); }

// The sample team with `count` members of its own, each with some time today.
inline TeamSnapshot teamOf(int count) {
    TeamSnapshot t = WidgetSamples::team(sampleNow(), DayCalc::current());
    t.members.clear();
    for (int i = 0; i < count; ++i) {
        t.members.push_back({"u" + std::to_string(i), "Member " + std::to_string(i), (60 - i) * MINUTE_MS});
    }
    return t;
}

inline ui::EnvironmentValues sampleEnvironment(ui::ColorScheme scheme = ui::ColorScheme::light) {
    ui::EnvironmentValues env;
    env.set(ui::keys::colorScheme, scheme);
    env.set(ui::keys::renderDate, sampleNowMs);
    return env;
}

inline const ui::LaidOutNode& only(const std::vector<ui::Found>& found, const std::string& what) {
    if (found.size() != 1) {
        ADD_FAILURE() << what << ": found " << found.size();
        static const ui::LaidOutNode none;
        return none;
    }
    return *found[0].node;
}

inline constexpr const char* SIGN_IN_CALL = "Open Horavo and sign in to start tracking.";
inline constexpr const char* STORE_NOTE = "The shared store cannot be read now.";

// `noted`, drawn while the shared store cannot be read, is `signedOut` with
// the store's note in place of the call to sign in: the same symbol, the
// title just above the note, the note set as the call and on its leading and
// bottom edges, and a tap opening the app.
inline void expectTheStoreNoteInPlaceOfTheCall(const ui::RenderedWidget& noted, const ui::RenderedWidget& signedOut) {
    EXPECT_TRUE(ui::findText(noted.tree, SIGN_IN_CALL).empty());
    const ui::LaidOutNode& note = only(ui::findText(noted.tree, STORE_NOTE), "note");
    const ui::LaidOutNode& call = only(ui::findText(signedOut.tree, SIGN_IN_CALL), "call");
    EXPECT_DOUBLE_EQ(note.frame.minX(), call.frame.minX());
    EXPECT_DOUBLE_EQ(note.frame.maxY(), call.frame.maxY());
    EXPECT_EQ(note.font, call.font);
    EXPECT_EQ(note.style, call.style);
    const ui::LaidOutNode& title = only(ui::findText(noted.tree, "Horavo"), "title");
    EXPECT_DOUBLE_EQ(title.frame.minX(), note.frame.minX());
    EXPECT_DOUBLE_EQ(title.frame.maxY() + 4, note.frame.minY());
    EXPECT_EQ(title.font, only(ui::findText(signedOut.tree, "Horavo"), "title").font);
    const ui::LaidOutNode& symbol = only(ui::findKind(noted.tree, ui::ViewKind::image), "symbol");
    EXPECT_EQ(symbol.frame, only(ui::findKind(signedOut.tree, ui::ViewKind::image), "symbol").frame);
    EXPECT_EQ(ui::hitTest(noted.tree, {85, 85}).description(), "widgetURL horavo://home");
}

inline void expectPixel(const ui::Raster& r, double xPt, double yPt, std::array<int, 3> want, const char* what) {
    auto p = r.pixel(int(xPt * 2), int(yPt * 2));
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(int(p[c]), want[c], 2) << what << ": channel " << c << " at " << xPt << "," << yPt;
    }
}

}  // namespace horavo::test
