#pragma once
// Queries over a laid-out tree, for tests and tools: views by displayed
// text, accessibility label, identity, URL or intent, with what the layout
// resolved for them and the modifiers recorded above them.

#include <functional>
#include <string_view>
#include <vector>

#include "platform/ui/Layout.h"

namespace horavo::ui {

struct Found {
    const LaidOutNode* node = nullptr;
    std::vector<const LaidOutNode*> ancestors;  // root first

    const Rect& frame() const { return node->frame; }
    // The nearest of the node and its ancestors that records each of these.
    const LaidOutNode* nearest(const std::function<bool(const LaidOutNode&)>& test) const;
    std::optional<Transition> transition() const;
    std::optional<ContentTransition> contentTransition() const;
    std::string identity() const;
    bool invalidatable() const;
    std::string accessibilityLabel() const;
};

std::vector<Found> findAll(const LaidOutNode& tree, const std::function<bool(const LaidOutNode&)>& test);
// Texts and timer texts showing exactly `text`.
std::vector<Found> findText(const LaidOutNode& tree, std::string_view text);
std::vector<Found> findAccessibilityLabel(const LaidOutNode& tree, std::string_view label);
std::vector<Found> findIdentity(const LaidOutNode& tree, std::string_view identity);
// Links and widget URLs with this destination.
std::vector<Found> findURL(const LaidOutNode& tree, std::string_view url);
std::vector<Found> findIntent(const LaidOutNode& tree, const intents::IntentValue& intent);
std::vector<Found> findKind(const LaidOutNode& tree, ViewKind kind);

}  // namespace horavo::ui
