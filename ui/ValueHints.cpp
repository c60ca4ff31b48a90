/*
 * Shows the value of a control while the user points at it, drags it or changes it. A hint travels
 * in its component's properties; rescan walks the tree below root and collects the carriers into
 * entries. Each refresh reads the pointers, updates the times in the entries, picks one winning
 * entry per pointer, and then takes down and shows hints to match. The map shown links a pointer
 * to an index into entries, so replacing entries means remapping shown, as rescan does.
 */
#include "ui/ValueHints.h"

#include "ui/ComponentProperties.h"

#include <algorithm>
#include <set>

namespace halvek
{
namespace
{
// An interaction this recent still counts while a value changes.
constexpr unsigned recentMs = 250;
// Every this many polls the hinted components are found again.
constexpr int rescanEvery = 16;

bool insideOrIs(const juce::Component& outer, const juce::Component* c)
{
    return c == &outer || outer.isParentOf(c);
}

// The nearest component from c up to root that carries a hint; null when root is passed without one.
juce::Component* hintedTarget(juce::Component& root, juce::Component* c)
{
    // The listener is global, so events from components outside root arrive here too and are
    // dropped.
    if (c == nullptr || ! insideOrIs(root, c))
        return nullptr;
    for (auto* p = c; p != nullptr; p = p->getParentComponent())
    {
        if (detail::ValueHintHolder::find(*p) != nullptr)
            return p;
        if (p == &root)
            break;
    }
    return nullptr;
}

// The component and every ancestor up to root are visible.
bool visibleUpTo(const juce::Component& root, const juce::Component& c)
{
    for (const auto* p = &c; p != nullptr; p = p->getParentComponent())
    {
        if (! p->isVisible())
            return false;
        if (p == &root)
            return true;
    }
    // The chain ended without meeting root and nothing on it was hidden.
    return true;
}
} // namespace

namespace detail
{
ValueHint* ValueHintHolder::find(juce::Component& component)
{
    // A component without the property yields an empty var, whose object is null, so the cast and
    // the result are null too.
    if (auto* holder = dynamic_cast<ValueHintHolder*>(component.getProperties()[properties::valueHint].getObject()))
        return &holder->hint;
    return nullptr;
}

void ValueHintHolder::attach(juce::Component& component, ValueHint hint)
{
    // The var holds a counted reference, so the property keeps the holder alive. Attaching again
    // replaces it, and a pointer from an earlier find must not be used after that.
    component.getProperties().set(properties::valueHint, juce::var(new ValueHintHolder(std::move(hint))));
}
} // namespace detail

// Takes the first listed side where the whole hint fits. With a 40 x 20 hint, gap 4 and an anchor
// from y 90 to 100 in bounds 100 high, below would end at 124 and fails, while above starts at 66
// and fits.
std::pair<juce::Rectangle<float>, HintSide> placeHint(juce::Point<float> size, juce::Rectangle<float> a,
                                                      const std::vector<HintSide>& sides, juce::Rectangle<float> bounds,
                                                      float gap)
{
    const float w = size.x, h = size.y;
    const auto candidate = [&](HintSide side)
    {
        juce::Point<float> topLeft;
        switch (side)
        {
        case HintSide::below:
            topLeft = {a.getCentreX() - w / 2.0f, a.getBottom() + gap};
            break;
        case HintSide::above:
            topLeft = {a.getCentreX() - w / 2.0f, a.getY() - gap - h};
            break;
        case HintSide::right:
            topLeft = {a.getRight() + gap, a.getCentreY() - h / 2.0f};
            break;
        case HintSide::left:
            topLeft = {a.getX() - gap - w, a.getCentreY() - h / 2.0f};
            break;
        case HintSide::over:
            topLeft = {a.getCentreX() - w / 2.0f, a.getCentreY() - h / 2.0f};
            break;
        // Leaves topLeft at the origin, so this side uses neither the anchor nor the gap.
        case HintSide::at:
            break;
        }
        return juce::Rectangle<float>(topLeft.x, topLeft.y, w, h);
    };
    for (const auto side : sides)
        if (const auto r = candidate(side); bounds.contains(r))
            return {r, side};
    // Nothing fitted: the first choice is moved inside the bounds, and shrunk if it is larger than
    // they are.
    const auto first = sides.empty() ? HintSide::below : sides.front();
    return {candidate(first).constrainedWithin(bounds), first};
}

// --- Popup

ValueHints::Popup::Popup()
{
    // A popup that took the mouse would become the component under the pointer and so end the
    // hover that shows it.
    setInterceptsMouseClicks(false, false);
    setAccessible(false);
    setAlwaysOnTop(true);
}

void ValueHints::Popup::paint(juce::Graphics& g)
{
    if (look.paint)
    {
        // The look draws in unscaled units. At scale 2 a content width of 80 is handed over as 40
        // and lands on 80 pixels again.
        g.addTransform(juce::AffineTransform::scale(scale));
        look.paint(g, *this, content / scale, text, side);
        return;
    }
    getLookAndFeel().drawTooltip(g, text, getWidth(), getHeight());
}

// --- ValueHints

ValueHints::ValueHints(juce::Component& r) : root(r)
{
    // The clock and the pointer list are read only through these two members, so replacing them
    // drives the hints without real time or a real mouse.
    now = [] { return (unsigned)juce::Time::getMillisecondCounter(); };
    pointers = []
    {
        std::vector<Pointer> list;
        for (const auto& source : juce::Desktop::getInstance().getMouseSources())
        {
            // A touch that is not pressed points at nothing, while a mouse without a button down
            // can still hover.
            if (source.isTouch() && ! source.isDragging())
                continue;
            list.push_back({source.getIndex(), source.getScreenPosition().roundToInt(), source.isDragging(),
                            source.isTouch(), source.getComponentUnderMouse()});
        }
        return list;
    };
    juce::Desktop::getInstance().addGlobalMouseListener(this);
    startTimer(30);
}

// takeDown runs for every entry, shown or not, so an onHide may be called here without an onShow
// before it. The pointer -1 leaves the popups alone.
ValueHints::~ValueHints()
{
    stopTimer();
    juce::Desktop::getInstance().removeGlobalMouseListener(this);
    // Every hint still carried hands back its callback or the status line; the popups go with this object.
    for (auto& entry : entries)
        takeDown(-1, entry.component.getComponent());
    popups.clear();
}

// Popups are children of the old parent, so they are dropped and popupFor makes new ones in the
// new parent. Hints still on show are placed again by the next refresh, because their new popup is
// not visible yet.
void ValueHints::setPopupParent(juce::Component* parent)
{
    for (auto& [index, popup] : popups)
        popup->setVisible(false);
    popups.clear();
    popupParent = parent;
}

void ValueHints::setTiming(int type, HintTiming timing)
{
    timings[type] = timing;
}

// Takes effect at the next refresh, which then finds no winners and takes down what is on show.
void ValueHints::setEnabled(bool on)
{
    enabled = on;
}

// The hint's own timing goes first, then the one set for its type, then the built-in values.
HintTiming ValueHints::timingFor(const ValueHint& hint) const
{
    if (hint.hasTiming)
        return hint.timing;
    if (const auto found = timings.find(hint.type); found != timings.end())
        return found->second;
    if (hint.type == 3 || hint.type == 4)
        return {0, 1000, true, 0};
    if (hint.type == 5)
        return {-1, -1, false, 0};
    return {400, 0, false, 0};
}

// Measures the longest likely texts along with the current one, so the popup keeps its size while
// the value changes: on a slider from 0 to 100, a "7" gets the room of "100".
juce::Point<int> ValueHints::measure(const ValueHint& hint, juce::Component& control, const juce::String& text) const
{
    juce::StringArray lines = hint.samples;
    if (lines.isEmpty())
        if (auto* slider = dynamic_cast<juce::Slider*>(&control))
            lines.addArray(
                {slider->getTextFromValue(slider->getMaximum()), slider->getTextFromValue(slider->getMinimum())});
    lines.add(text);
    if (hint.look.measure)
        return hint.look.measure(lines);
    if (look.measure)
        return look.measure(lines);
    juce::Point<int> size;
    auto& lf = control.getLookAndFeel();
    for (const auto& line : lines)
    {
        const auto bounds = lf.getTooltipBounds(line, {0, 0}, {0, 0, 10000, 10000});
        // Width and height are maximised separately and may come from different lines.
        size.x = std::max(size.x, bounds.getWidth());
        size.y = std::max(size.y, bounds.getHeight());
    }
    return size;
}

ValueHints::Popup* ValueHints::popupOf(int pointer) const
{
    const auto found = popups.find(pointer);
    return found != popups.end() ? found->second.get() : nullptr;
}

juce::Component& ValueHints::popupHost() const
{
    if (auto* parent = popupParent.getComponent())
        return *parent;
    return root;
}

ValueHints::Popup& ValueHints::popupFor(int pointer)
{
    auto& slot = popups[pointer];
    if (slot == nullptr)
    {
        slot = std::make_unique<Popup>();
        // Added hidden; show sets the bounds and text before making it visible.
        popupHost().addChildComponent(*slot);
    }
    return *slot;
}

// A parent enters the list before its children. refresh lets the later entry win a tie, so an
// inner control beats the one around it.
void ValueHints::collect(juce::Component& component, std::vector<Entry>& list)
{
    if (detail::ValueHintHolder::find(component) != nullptr)
    {
        Entry entry;
        entry.component = &component;
        list.push_back(std::move(entry));
    }
    for (auto* child : component.getChildren())
        if (dynamic_cast<Popup*>(child) == nullptr)
            collect(*child, list);
}

// Hides the popup but keeps it for reuse. With a deleted component, or one that no longer carries
// a hint, the work ends there and no callback runs.
void ValueHints::takeDown(int pointer, juce::Component* component)
{
    if (pointer >= 0)
        if (auto* popup = popupOf(pointer))
            popup->setVisible(false);
    auto* hint = component != nullptr ? detail::ValueHintHolder::find(*component) : nullptr;
    if (hint == nullptr)
        return;
    if ((hint->type == 2 || hint->type == 4) && hint->onHide)
        hint->onHide();
    else if (hint->type == 3 && statusText)
        statusText({});
}

void ValueHints::rescan()
{
    ticks = 0;
    std::vector<Entry> fresh;
    collect(root, fresh);
    // Carries the history over to the new list. Without it each rescan would restart hover delays
    // and forget which text was last seen.
    for (auto& entry : fresh)
        for (const auto& old : entries)
            if (old.component.getComponent() == entry.component.getComponent())
            {
                entry.lastText = old.lastText;
                entry.lastInteraction = old.lastInteraction;
                entry.changedAt = old.changedAt;
                entry.hoverStart = old.hoverStart;
                entry.leftAt = old.leftAt;
                entry.dragged = old.dragged;
                entry.pointer = old.pointer;
                entry.position = old.position;
                break;
            }

    for (auto it = shown.begin(); it != shown.end();)
    {
        // The indices in shown still refer to the old list, so entries may be replaced only after
        // this loop.
        auto* component = entries[(size_t)it->second].component.getComponent();
        const auto found = std::find_if(fresh.begin(), fresh.end(),
                                        [component](const Entry& e)
                                        { return component != nullptr && e.component.getComponent() == component; });
        if (found == fresh.end())
        {
            takeDown(it->first, component);
            it = shown.erase(it);
            continue;
        }
        it->second = (int)(found - fresh.begin());
        ++it;
    }
    entries = std::move(fresh);
}

void ValueHints::mouseDown(const juce::MouseEvent& e)
{
    interaction(e);
}

void ValueHints::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails&)
{
    interaction(e);
}

void ValueHints::interaction(const juce::MouseEvent& e)
{
    auto* target = hintedTarget(root, e.eventComponent);
    if (target == nullptr)
        return;
    const unsigned t = now();
    for (auto& entry : entries)
        if (entry.component.getComponent() == target)
        {
            entry.lastInteraction = t;
            entry.pointer = e.source.getIndex();
        }
}

void ValueHints::refresh()
{
    const unsigned t = now();
    // Runs before any index is taken, since a rescan can renumber the entries.
    if (++ticks >= rescanEvery)
        rescan();

    // Who points at what.
    std::map<int, juce::Point<int>> positions;
    // Multimaps, because several pointers can be on one control, such as two fingers.
    std::multimap<juce::Component*, int> drags, hovers;
    for (const auto& p : pointers())
    {
        positions[p.index] = p.position;
        auto* target = hintedTarget(root, p.under);
        if (target == nullptr)
            continue;
        if (p.dragging)
            drags.emplace(target, p.index);
        else if (! p.touch)
            hovers.emplace(target, p.index);
    }
    std::set<int> shownEntries;
    for (const auto& [pointer, index] : shown)
        shownEntries.insert(index);

    for (size_t i = 0; i < entries.size(); ++i)
    {
        auto& entry = entries[i];
        auto* c = entry.component.getComponent();
        if (c == nullptr)
            continue;
        const auto& hint = *detail::ValueHintHolder::find(*c);
        const auto timing = timingFor(hint);
        const bool isDragged = drags.count(c) > 0;
        const bool isHovered = hovers.count(c) > 0;
        const bool focused = c->hasKeyboardFocus(true);
        // Zero means no interaction yet.
        const bool recent = entry.lastInteraction != 0 && t - entry.lastInteraction < recentMs;

        // Spares idle controls the cost of building their text at each poll. Here entry.dragged is
        // still the previous poll's state, so a change made just before release is read once more.
        // Hints with showOnChange are read each time, as comparing texts is how a change is
        // noticed.
        const bool skipText = ! entry.dragged && ! isHovered && ! focused && shownEntries.count((int)i) == 0 &&
                              ! recent && ! timing.showOnChange && ! isDragged;
        if (! skipText)
        {
            juce::String text;
            if (hint.text)
                text = hint.text();
            else if (auto* slider = dynamic_cast<juce::Slider*>(c))
                text = slider->getTextFromValue(slider->getValue());
            if (text != entry.lastText)
            {
                // A change while the user is at the control counts as an interaction. Other
                // changes count only when an earlier text exists, so the first reading does not
                // bring up a hint.
                if (entry.dragged || focused || recent)
                    entry.lastInteraction = t;
                else if (entry.lastText.isNotEmpty() && timing.showOnChange)
                    entry.changedAt = t;
                entry.lastText = text;
            }
        }

        entry.dragged = isDragged;
        for (auto [it, end] = drags.equal_range(c); it != end; ++it)
        {
            entry.pointer = it->second;
            // Renewed at each poll of a drag, so the hold time runs from its end.
            entry.lastInteraction = t;
        }

        if (isHovered)
        {
            entry.pointer = hovers.find(c)->second;
            if (entry.hoverStart == 0)
                entry.hoverStart = t;
            entry.leftAt = 0;
        }
        else
        {
            // Only a hint that was on show lingers; passing briefly over a control leaves no
            // trace.
            if (entry.hoverStart != 0 && shownEntries.count((int)i) > 0)
                entry.leftAt = t;
            entry.hoverStart = 0;
        }
    }

    // Which entry each pointer shows.
    std::map<int, std::pair<unsigned, int>> winners; // pointer -> (score, entry)
    if (enabled)
    {
        // Gives -1 for a time never set. The unsigned subtraction stays right when the millisecond
        // counter wraps: at t = 5, a time of 0xfffffffb is 10 ms old.
        const auto age = [t](unsigned time) { return time == 0 ? -1LL : (long long)(t - time); };
        for (size_t i = 0; i < entries.size(); ++i)
        {
            auto& entry = entries[i];
            auto* c = entry.component.getComponent();
            if (c == nullptr)
                continue;
            const auto& hint = *detail::ValueHintHolder::find(*c);
            if (hint.type == 5 || ! visibleUpTo(root, *c))
                continue;
            const auto timing = timingFor(hint);
            const bool hovered = entry.hoverStart != 0;
            bool qualifies = entry.dragged;
            if (! qualifies)
            {
                const auto aI = age(entry.lastInteraction), aC = age(entry.changedAt), aL = age(entry.leftAt);
                const auto hoverLength = (long long)(t - entry.hoverStart);
                // A recent interaction, a long enough hover, lingering or a recent change is
                // enough. With showDelay 400, a hover begun at 1000 qualifies at 1400, or at once
                // after a wheel move at 1100. A negative showDelay turns hovering off as a reason.
                qualifies = (aI >= 0 && aI <= timing.hold) ||
                            (hovered && timing.showDelay >= 0 &&
                             (hoverLength >= timing.showDelay || entry.lastInteraction >= entry.hoverStart)) ||
                            (aL >= 0 && aL <= timing.linger) || (timing.showOnChange && aC >= 0 && aC <= timing.hold);
            }
            if (! qualifies)
                continue;
            // A control under the pointer scores the current time, so older reasons such as
            // lingering cannot outscore it; the others compete by their latest event.
            const unsigned score =
                entry.dragged || hovered ? t : std::max({entry.lastInteraction, entry.changedAt, entry.leftAt});
            const auto found = winners.find(entry.pointer);
            if (found == winners.end() || score >= found->second.first)
                winners[entry.pointer] = {score, (int)i};
        }
    }

    // Take down what no longer wins.
    for (auto it = shown.begin(); it != shown.end();)
    {
        const auto winner = winners.find(it->first);
        if (winner != winners.end() && winner->second.second == it->second)
        {
            ++it;
            continue;
        }
        // Must come before the winners are shown: when a pointer moves between two hints of type
        // 3, clearing the status line afterwards would wipe the new text.
        takeDown(it->first, entries[(size_t)it->second].component.getComponent());
        it = shown.erase(it);
    }

    // Show the winners.
    for (const auto& [pointer, winner] : winners)
    {
        auto& entry = entries[(size_t)winner.second];
        // The loop above erased pointers whose winner changed, so moving to another control counts
        // as new too.
        const bool isNew = shown.count(pointer) == 0;
        if (isNew)
        {
            const auto found = positions.find(pointer);
            // Taken once, when the hint appears, so a type 1 popup does not follow the pointer.
            // The point is converted from screen to root coordinates.
            entry.position = root.getLocalPoint(nullptr, found != positions.end() ? found->second : juce::Point<int>());
        }
        shown[pointer] = winner.second;
        show(entry, pointer, isNew);
    }
}

// Runs at each refresh for as long as the hint wins, so onShow and statusText are called
// repeatedly, even with unchanged text. Types 0 and 1 use a popup, placed by the control or by the
// pointer.
void ValueHints::show(Entry& entry, int pointer, bool isNew)
{
    auto* control = entry.component.getComponent();
    if (control == nullptr)
        return;
    const auto& hint = *detail::ValueHintHolder::find(*control);
    if (hint.type == 2 || hint.type == 4)
    {
        if (hint.onShow)
            hint.onShow(entry.lastText);
        return;
    }
    if (hint.type == 3)
    {
        if (statusText)
            statusText(entry.lastText);
        return;
    }
    if (hint.type != 0 && hint.type != 1)
        return;

    auto& popup = popupFor(pointer);
    // Type 0 is laid out each time because its anchor may move with the value; type 1 is touched
    // only when something changed.
    if (isNew || popup.text != entry.lastText || ! popup.isVisible() || hint.type == 0)
    {
        const auto& chosenLook = hint.look.paint ? hint.look : look;
        popup.look = chosenLook;

        auto& parent = popupHost();
        auto& reference = hint.type == 1 ? root : *control;
        // Measures how large a unit of the reference is in the popup's parent: if 100 units become
        // 150, m is 1.5 and the size, gap and pad grow with it.
        const float width100 =
            parent.getLocalArea(&reference, juce::Rectangle<float>(0.0f, 0.0f, 100.0f, 100.0f)).getWidth();
        const float m = width100 > 0.0f ? width100 / 100.0f : 1.0f;

        const auto measured = measure(hint, *control, entry.lastText);
        const juce::Point<float> size((float)measured.x * m, (float)measured.y * m);

        // For type 1 the anchor is a strip 20 units high from the pointer downwards, so a hint
        // placed below starts under it.
        juce::Rectangle<float> anchor;
        if (hint.type == 1)
            anchor = parent.getLocalArea(
                &root, juce::Rectangle<float>((float)entry.position.x, (float)entry.position.y, 1.0f, 20.0f));
        else
            anchor = parent.getLocalArea(control, hint.anchor ? hint.anchor() : control->getLocalBounds().toFloat());

        if (isNew || ! popup.isVisible() || hint.type == 0)
        {
            const auto [r, side] =
                placeHint(size, anchor, hint.sides, parent.getLocalBounds().toFloat(), m * chosenLook.gap);
            const float pad = std::max(m * chosenLook.pad, 0.0f);
            // Rounds outwards to whole pixels while content keeps the exact place. With x 10.5,
            // width 40 and pad 4 the bounds run from 6 to 55 and content starts at 4.5.
            const auto bounds = r.expanded(pad).getSmallestIntegerContainer();
            popup.setBounds(bounds);
            popup.content = r - bounds.getPosition().toFloat();
            popup.scale = m;
            popup.side = side;
        }
        popup.text = entry.lastText;
        popup.repaint();
    }
    popup.setVisible(true);
    // The false leaves the keyboard focus where it is, which refresh reads as a sign of use.
    popup.toFront(false);
}
} // namespace halvek
