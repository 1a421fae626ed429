/*
 * Searches a laid-out tree depth first and returns each match together with the chain of nodes
 * above it. The find functions differ just in the test they hand to findAll, and the accessors of
 * Found then look from the match up that chain for the closest node recording a value. Results
 * hold pointers into the tree, not copies, so the tree has to outlive them and keep its nodes in
 * place.
 */
#include "platform/ui/TreeQuery.h"

namespace horavo::ui {

namespace {

// Preorder: a parent is reported before its children, and siblings in child order.
void walk(const LaidOutNode& n, std::vector<const LaidOutNode*>& path,
          const std::function<bool(const LaidOutNode&)>& test, std::vector<Found>& out) {
    // Tests before pushing n, so the copied path holds strict ancestors and never the match
    // itself.
    if (test(n)) out.push_back({&n, path});
    path.push_back(&n);
    for (const auto& c : n.children) walk(c, path, test, out);
    // Undoes the push, so the next sibling sees the same path as this node did.
    path.pop_back();
}

}  // namespace

const LaidOutNode* Found::nearest(const std::function<bool(const LaidOutNode&)>& test) const {
    if (test(*node)) return node;
    // Ancestors are stored root first, so the reverse walk meets the direct parent before the
    // root.
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
        if (test(**it)) return *it;
    }
    return nullptr;
}

std::optional<Transition> Found::transition() const {
    const LaidOutNode* n = nearest([](const LaidOutNode& x) { return x.transition.has_value(); });
    return n ? n->transition : std::nullopt;
}

std::optional<ContentTransition> Found::contentTransition() const {
    const LaidOutNode* n = nearest([](const LaidOutNode& x) { return x.contentTransition.has_value(); });
    return n ? n->contentTransition : std::nullopt;
}

std::string Found::identity() const {
    // The innermost identity wins; with none on the chain the result is an empty string.
    const LaidOutNode* n = nearest([](const LaidOutNode& x) { return x.kind == ViewKind::identity; });
    return n ? n->identity : std::string();
}

bool Found::invalidatable() const {
    const LaidOutNode* n = nearest([](const LaidOutNode& x) { return x.kind == ViewKind::invalidatable; });
    // The closest node decides even when it says false, so an inner false overrides an outer true.
    return n && n->invalidatable;
}

std::string Found::accessibilityLabel() const {
    const LaidOutNode* n = nearest([](const LaidOutNode& x) { return x.kind == ViewKind::accessibilityLabel; });
    return n ? n->accessibilityLabel : std::string();
}

std::vector<Found> findAll(const LaidOutNode& tree, const std::function<bool(const LaidOutNode&)>& test) {
    std::vector<Found> out;
    std::vector<const LaidOutNode*> path;
    walk(tree, path, test, out);
    return out;
}

std::vector<Found> findText(const LaidOutNode& tree, std::string_view text) {
    return findAll(tree, [&](const LaidOutNode& n) {
        return (n.kind == ViewKind::text || n.kind == ViewKind::timerText) && n.text == text;
    });
}

std::vector<Found> findAccessibilityLabel(const LaidOutNode& tree, std::string_view label) {
    return findAll(tree, [&](const LaidOutNode& n) {
        return n.kind == ViewKind::accessibilityLabel && n.accessibilityLabel == label;
    });
}

std::vector<Found> findIdentity(const LaidOutNode& tree, std::string_view identity) {
    return findAll(tree, [&](const LaidOutNode& n) { return n.kind == ViewKind::identity && n.identity == identity; });
}

std::vector<Found> findURL(const LaidOutNode& tree, std::string_view url) {
    return findAll(tree, [&](const LaidOutNode& n) {
        // A widget URL node may carry no URL, so presence is checked before the text is compared.
        return (n.kind == ViewKind::link || n.kind == ViewKind::widgetURL) && n.url && n.url->text() == url;
    });
}

std::vector<Found> findIntent(const LaidOutNode& tree, const intents::IntentValue& intent) {
    return findAll(tree, [&](const LaidOutNode& n) { return n.kind == ViewKind::button && n.intent == intent; });
}

std::vector<Found> findKind(const LaidOutNode& tree, ViewKind kind) {
    return findAll(tree, [&](const LaidOutNode& n) { return n.kind == kind; });
}

}  // namespace horavo::ui
