/*
 * Finds controls whose menus would open with rows of an unusual height. walk() collects the
 * clickable leaves of a component tree, grouped by their nearest MenuPresentation, and
 * auditMenuSizes() takes the commonest height of each group as its norm and reports those that
 * stray from it. Apart from that, hasCoveringChild() answers a z-order question about siblings.
 */
#include "ui/ComponentAudit.h"

#include "ui/Dialog.h"
#include "ui/DialogOverlay.h"
#include "ui/MenuPresentation.h"
#include "ui/PopupMenus.h"
#include "ui/TestHooks.h"

#include <cmath>
#include <map>
#include <typeinfo>
#include <vector>

namespace halvek::testing
{
namespace
{
struct Recorded
{
    juce::Component* component = nullptr;
    float rowHeight = 0.0f;
};

// Leaving a component out drops its whole subtree. The root is examined even while it is hidden.
bool leftOut(juce::Component& c, juce::Component& root)
{
    if (&c != &root && ! c.isVisible())
        return true;
    if (dynamic_cast<juce::ResizableCornerComponent*>(&c) != nullptr ||
        dynamic_cast<juce::ResizableBorderComponent*>(&c) != nullptr)
        return true;
    // Buttons sitting directly in a Dialog, such as its answers and its close button, are not
    // audited.
    return dynamic_cast<juce::Button*>(&c) != nullptr && dynamic_cast<Dialog*>(c.getParentComponent()) != nullptr;
}

void walk(juce::Component& c, juce::Component& root, std::map<MenuPresentation*, std::vector<Recorded>>& groups,
          int& total)
{
    if (leftOut(c, root))
        return;
    // Only components without children are recorded; a container that takes clicks itself is just
    // walked through.
    if (c.getNumChildComponents() == 0)
    {
        bool clicksSelf = false, clicksChildren = false;
        c.getInterceptsMouseClicks(clicksSelf, clicksChildren);
        if (&c != &root && clicksSelf)
        {
            MenuPresentation* presenter = nullptr;
            // The search starts at the control itself, so a control that presents its own menus is
            // its own group. Controls without a presenter share the null group.
            for (auto* p = &c; p != nullptr && presenter == nullptr; p = p->getParentComponent())
                presenter = dynamic_cast<MenuPresentation*>(p);
            groups[presenter].push_back({&c, detail::menuRowHeight(&c)});
            ++total;
        }
        return;
    }
    for (auto* child : c.getChildren())
        walk(*child, root, groups, total);
}

juce::String oneDecimal(float value)
{
    return juce::String(value, 1);
}
} // namespace

juce::String describeComponent(juce::Component& component)
{
    auto text = component.getName();
    if (text.isEmpty())
        text = typeid(component).name();
    const auto id = component.getProperties()[e2e::testIdProperty].toString();
    if (id.isNotEmpty())
        text << " [test-id " << id << "]";
    if (const auto title = component.getTitle(); title.isNotEmpty())
        text << " \"" << title << "\"";
    return text;
}

MenuSizeReport auditMenuSizes(juce::Component& root)
{
    MenuSizeReport report;
    std::map<MenuPresentation*, std::vector<Recorded>> groups;
    walk(root, root, groups, report.total);
    for (const auto& [presenter, controls] : groups)
    {
        // Heights are counted in tenths so that tiny float differences fall together: 23.98 and
        // 24.02 both count as 240.
        std::map<int, int> counts; // tenths of a pixel -> controls
        for (const auto& control : controls)
            ++counts[(int)std::lround(control.rowHeight * 10.0f)];
        int usualTenths = 0, most = 0;
        // The map runs from low to high and only a larger count replaces the choice, so a tie goes
        // to the smaller height: with two controls at 24 and two at 28, the norm is 24 and both at
        // 28 are reported.
        for (const auto& [tenths, count] : counts)
            if (count > most)
            {
                most = count;
                usualTenths = tenths;
            }
        const float usual = (float)usualTenths / 10.0f;
        for (const auto& control : controls)
            if (std::abs(control.rowHeight - usual) > 0.5f)
                report.problems.add(describeComponent(*control.component) + " would open a menu with rows " +
                                    oneDecimal(control.rowHeight) +
                                    " px high where the controls around it open one with " + oneDecimal(usual));
    }
    return report;
}
} // namespace halvek::testing

namespace halvek::detail
{
bool hasCoveringChild(juce::Component& parent, juce::Component& component, juce::Component* except,
                      juce::Component* dialogLayer, juce::Component* splash)
{
    // Children are stored back to front, so only higher indices can lie over the component. One
    // that is not a child of parent gives -1 and counts as uncovered.
    const int index = parent.getIndexOfChildComponent(&component);
    if (index < 0)
        return false;
    for (int i = index + 1; i < parent.getNumChildComponents(); ++i)
    {
        auto* child = parent.getChildComponent(i);
        if (child == &component || child == except || child == dialogLayer || child == splash ||
            child->isAlwaysOnTop() || dynamic_cast<DialogOverlay*>(child) != nullptr)
            continue;
        return true;
    }
    return false;
}
} // namespace halvek::detail
