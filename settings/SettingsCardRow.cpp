/*
 * Builds the rows of the settings card: a label on the left and, on the right, a choice list, a
 * toggle, an embedded control or plain text, depending on which callbacks the SettingsSwitch
 * supplies. Painting and clicking test isChoice() first and isToggle() second, so both agree on
 * what a row is. A click writes the setting through its callback and then asks the card to
 * refresh. Pointer movement over a row, its control or its link goes to the card's hoverTip(),
 * where an empty string takes the tip away. The card's text button at the end works the same way.
 */
#include "settings/SettingsCard.h"

#include "ui/Menu.h"
#include "ui/TestHooks.h"
#include "ui/TextFit.h"

namespace halvek
{
namespace
{
// Whether the last keyboard focus change came from the keyboard.
bool focusFromKeyboard = true;

// The accent colour is looked up only when the component's look is the LookAndFeel class that
// defines accentColourId. Under a different look the fixed colour is returned instead of asking
// for an id that look may not know.
juce::Colour accentOf(const juce::Component& component)
{
    if (dynamic_cast<LookAndFeel*>(&component.getLookAndFeel()) != nullptr)
        return component.findColour(LookAndFeel::accentColourId);
    return juce::Colour(0xff8fb59a);
}

// The three fonts here serve measuring as well as painting. preferredWidth(), resized() and
// paintButton() must take the same one for the same text, or the room reserved will not match what
// is drawn.
juce::Font valueFont(const juce::Component& component)
{
    return SettingsCard::cardFont(component, 14.0f, false);
}
juce::Font labelFont(const juce::Component& component)
{
    return SettingsCard::cardFont(component, 15.0f, false);
}
juce::Font smallFont(const juce::Component& component)
{
    return SettingsCard::cardFont(component, 13.0f, false);
}
} // namespace

// The small link under a row's label. With a linkAction it is a custom link showing linkText;
// otherwise it stores the current value as the default, and turns into plain "Default" text while
// isDefault() holds. It keeps a reference to its row, which owns it, and reads the row's settings
// each time it is painted or clicked.
class SettingsCard::Row::DefaultLink : public juce::Button
{
public:
    explicit DefaultLink(Row& owner) : juce::Button("Make default"), row(owner)
    {
        setMouseClickGrabsKeyboardFocus(false);
        const auto base = "settings." + SettingsCard::slug(row.settings.label);
        // The tag is built from the row's label, so a row called "Voice Limit" gives
        // "settings.voice-limit.makeDefault", while a custom link ends in the slug of its own
        // text. Changing a label therefore changes the tag.
        e2e::tagComponent(*this,
                          custom() ? base + "." + SettingsCard::slug(row.settings.linkText) : base + ".makeDefault");
    }

    bool custom() const { return static_cast<bool>(row.settings.linkAction); }
    // A custom link never counts as being at its default, so it stays painted and clickable as a
    // link. A row without an isDefault callback answers false too, and its link keeps offering the
    // action.
    bool atDefault() const { return ! custom() && row.settings.isDefault && row.settings.isDefault(); }
    juce::String text() const { return custom() ? row.settings.linkText : juce::String("Make default"); }

    void mouseEnter(const juce::MouseEvent& e) override
    {
        juce::Button::mouseEnter(e);
        // The cursor is chosen on each entry because the value may have become the default, or
        // stopped being it, since the pointer was last here.
        setMouseCursor(atDefault() ? juce::MouseCursor::NormalCursor : juce::MouseCursor::PointingHandCursor);
        // A custom link sets no tip of its own. The others show the text for defaultsKey, or clear
        // the tip when there is no describe callback or no key.
        if (! custom())
        {
            const auto& described = row.card.description();
            row.card.hoverTip(described.describe && described.defaultsKey.isNotEmpty()
                                  ? described.describe(described.defaultsKey)
                                  : juce::String());
        }
    }

    void mouseExit(const juce::MouseEvent& e) override
    {
        juce::Button::mouseExit(e);
        row.card.hoverTip({});
    }

    using juce::Button::clicked;
    void clicked() override
    {
        if (custom())
        {
            row.settings.linkAction();
            return;
        }
        if (row.settings.isDefault && row.settings.isDefault())
            return;
        if (row.settings.makeDefault)
            row.settings.makeDefault();
        // Only the make-default path refreshes the card; a custom action has already returned
        // above and is left to do its own updating.
        row.card.refresh();
    }

    void paintButton(juce::Graphics& g, bool over, bool) override
    {
        const auto colour = row.findColour(juce::Label::textColourId);
        g.setFont(smallFont(row));
        if (atDefault())
        {
            g.setColour(colour.withMultipliedAlpha(0.55f));
            g.drawText("Default", getLocalBounds(), juce::Justification::centredLeft, false);
            return;
        }
        const auto accent = accentOf(row);
        g.setColour(over ? accent.withMultipliedBrightness(1.25f) : accent);
        g.drawText(text(), getLocalBounds(), juce::Justification::centredLeft, false);
    }

private:
    Row& row;
};

// Listens to the embedded control on the row's behalf. Mouse events over a child component do not
// reach the row's own mouseEnter() and mouseExit(), so without this the tip would be missing
// there.
class SettingsCard::Row::Hover : public juce::MouseListener
{
public:
    explicit Hover(Row& owner) : row(owner) {}

    void mouseEnter(const juce::MouseEvent&) override { row.askForTip(); }
    void mouseExit(const juce::MouseEvent&) override { row.hideTip(); }

private:
    Row& row;
};

// The base class reads item.label before item is moved into settings. After that only settings may
// be used, as the body does.
SettingsCard::Row::Row(SettingsCard& owner, SettingsSwitch item, bool hasSeparator)
    : juce::Button(item.label), card(owner), settings(std::move(item)), separator(hasSeparator)
{
    // The button must not flip its own state on a click: clicked() takes getToggleState() as the
    // old value and hands the opposite to setOn.
    setClickingTogglesState(false);
    setToggleable(isToggle() && ! isChoice());
    setTitle(settings.label);
    const auto& described = card.description();
    setDescription(settings.key.isNotEmpty() && described.describe ? described.describe(settings.key) : juce::String());

    if (settings.makeDefault || settings.linkAction)
    {
        // DefaultLink's constructor reads the row's label and link text, so it can only be made
        // once settings has been filled.
        defaultLink = std::make_unique<DefaultLink>(*this);
        addAndMakeVisible(*defaultLink);
    }
    hover = std::make_unique<Hover>(*this);
    if (settings.control)
        if ((control = settings.control()) != nullptr)
        {
            // Passing true also delivers events from components nested inside the control, so the
            // tip works over its inner parts as well.
            control->addMouseListener(hover.get(), true);
            addAndMakeVisible(*control);
        }
    // The value area serves as the anchor for the choice menu and must let clicks through,
    // otherwise it would swallow those meant for the row.
    valueArea.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(valueArea);

    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(false);
    e2e::tagComponent(*this, "settings." + SettingsCard::slug(settings.label));
}

SettingsCard::Row::~Row()
{
    // The control stores a bare pointer to the hover listener, so it is unhooked here, before
    // either of them is destroyed.
    if (control != nullptr)
        control->removeMouseListener(hover.get());
}

// All three parts are needed: a way to store, a way to read and at least one choice. With an empty
// list the row falls through to isToggle() and then to plain text.
bool SettingsCard::Row::isChoice() const
{
    return settings.choose && settings.selected && ! settings.choices.isEmpty();
}

bool SettingsCard::Row::isToggle() const
{
    return ! isChoice() && static_cast<bool>(settings.setOn);
}

juce::Button* SettingsCard::Row::link() const
{
    return defaultLink.get();
}

// Fetches the texts again for rows whose choices can change while the card is open. The layout is
// redone only when a text differs, since resized() sizes the value area from the widest choice.
void SettingsCard::Row::updateChoices()
{
    if (! settings.liveChoices)
        return;
    auto live = settings.liveChoices();
    if (live != settings.choices)
    {
        settings.choices = std::move(live);
        resized();
    }
}

juce::String SettingsCard::Row::currentChoice() const
{
    // A missing callback counts as -1. An index outside the list, negative or too large, gives an
    // empty string instead of a wrong choice.
    const int index = settings.selected ? settings.selected() : -1;
    return juce::isPositiveAndBelow(index, settings.choices.size()) ? card.fitValue(settings.choices[index])
                                                                    : juce::String();
}

// Adds up label, gap and right-hand part without looking at the row's present size. For choices
// the right-hand part is chevron, 6 of spacing and the widest choice, capped by valueMaxWidth when
// that is above zero: a chevron of 10 and a widest text of 80 capped at 60 give 76.
float SettingsCard::Row::preferredWidth() const
{
    const auto& m = card.measures();
    const auto value = valueFont(*this);
    float controlWidth = 0.0f;
    if (control != nullptr)
        controlWidth = settings.controlWidth;
    else if (isToggle())
        controlWidth = m.toggleWidth;
    else if (settings.valueText)
        controlWidth = value.getStringWidthFloat(settings.valueText());
    if (isChoice())
    {
        float widest = 0.0f;
        for (const auto& choice : settings.choices)
            widest = std::max(widest, SettingsCard::labelWidth(value, choice));
        if (m.valueMaxWidth > 0.0f)
            widest = std::min(widest, m.valueMaxWidth);
        controlWidth = m.chevronWidth + 6.0f + widest;
        // Stacked choices put the label above the value, so the wider of the two decides and no
        // gap is added.
        if (m.stacked)
            return std::max(controlWidth, SettingsCard::labelWidth(smallFont(*this), settings.label));
    }
    float label = SettingsCard::labelWidth(labelFont(*this), settings.label);
    if (settings.longLabel)
        label = std::min(label, m.labelMaxWidth);
    return label + m.labelGap + controlWidth;
}

// Without a link the label gets the whole row. With one, label and link are centred together as
// two bands: at height 60 with font heights 15 and 13 the bands are 18 and 16.9, so the label
// starts at 12.55. resized() hangs the link from this area's bottom edge.
juce::Rectangle<float> SettingsCard::Row::labelArea() const
{
    auto area = getLocalBounds().toFloat();
    if (defaultLink == nullptr)
        return area;
    const float labelBand = 1.2f * labelFont(*this).getHeight();
    const float linkBand = 1.3f * smallFont(*this).getHeight();
    const float top = area.getY() + (area.getHeight() - labelBand - linkBand) / 2.0f;
    return area.withY(top).withHeight(labelBand);
}

void SettingsCard::Row::resized()
{
    const auto& m = card.measures();
    if (isChoice())
    {
        const auto font = valueFont(*this);
        auto& look = card.menuLook(font);
        // The value area is as wide as the widest menu item would be in the look the menu uses,
        // but no wider than the row. showChoices() opens the menu against this area.
        int widest = 0;
        for (const auto& choice : settings.choices)
        {
            int w = 0, h = 0;
            look.getIdealPopupMenuItemSize(choice, false, -1, w, h);
            widest = std::max(widest, w);
        }
        widest = std::min(widest, getWidth());
        valueArea.setBounds(m.stacked ? 0 : getWidth() - widest, 0, widest, getHeight());
    }
    if (control != nullptr)
    {
        const int w = std::min(getWidth(), juce::roundToInt(settings.controlWidth));
        control->setBounds(getWidth() - w, 0, w, getHeight());
    }
    if (defaultLink != nullptr)
    {
        const auto label = labelArea();
        const auto font = smallFont(*this);
        defaultLink->setBounds(juce::Rectangle<float>(label.getX(), label.getBottom(),
                                                      font.getStringWidthFloat(defaultLink->text()) + 4.0f,
                                                      1.3f * font.getHeight())
                                   .toNearestInt());
    }
}

void SettingsCard::Row::mouseEnter(const juce::MouseEvent& e)
{
    juce::Button::mouseEnter(e);
    askForTip();
}

void SettingsCard::Row::mouseExit(const juce::MouseEvent& e)
{
    juce::Button::mouseExit(e);
    hideTip();
}

void SettingsCard::Row::askForTip()
{
    const auto& described = card.description();
    card.hoverTip(settings.key.isNotEmpty() && described.describe ? described.describe(settings.key) : juce::String());
}

// Leaving the row for its own control or link also triggers an exit. The check includes children,
// so the tip is cleared only when the pointer has left the row altogether.
void SettingsCard::Row::hideTip()
{
    if (! isMouseOver(true))
        card.hoverTip({});
}

// Return and space act as a click while the row is enabled. Returning false for other keys lets
// them travel on to the parent components.
bool SettingsCard::Row::keyPressed(const juce::KeyPress& key)
{
    if (isEnabled() && (key == juce::KeyPress::returnKey || key == juce::KeyPress::spaceKey))
    {
        triggerClick();
        return true;
    }
    return false;
}

// Focus moved for a reason other than a mouse click or Tab keeps the last known answer, which all
// rows share. The result is stored as a property on the row for drawFocusRing() to read.
void SettingsCard::Row::focusGained(FocusChangeType cause)
{
    if (cause == focusChangedByMouseClick)
        focusFromKeyboard = false;
    else if (cause == focusChangedByTabKey)
        focusFromKeyboard = true;
    getProperties().set("halvekFocusVisible", focusFromKeyboard);
    repaint();
}

void SettingsCard::Row::clicked()
{
    if (isChoice())
        showChoices();
    else if (isToggle())
    {
        settings.setOn(! getToggleState());
        card.refresh();
    }
}

// The menu answers later, when the row or the card may be gone, so the callback holds safe
// pointers to both and does nothing without the row. Each item carries its index in choices, and
// that index goes to choose.
void SettingsCard::Row::showChoices()
{
    valueArea.setLookAndFeel(&card.menuLook(valueFont(*this)));
    Menu<int> menu;
    const int current = settings.selected();
    for (int i = 0; i < settings.choices.size(); ++i)
        menu.addValue(settings.choices[i], i, i == current);
    juce::Component::SafePointer<Row> self(this);
    juce::Component::SafePointer<SettingsCard> safeCard(&card);
    menu.show(&valueArea,
              [self, safeCard](const int& index)
              {
                  if (self == nullptr)
                      return;
                  // The callback is copied out first because running it may delete the row, and
                  // with it the original function object. The card is checked separately
                  // afterwards for the same reason.
                  auto choose = self->settings.choose;
                  choose(index);
                  if (safeCard != nullptr)
                      safeCard->refresh();
              });
}

void SettingsCard::Row::drawFocusRing(juce::Graphics& g)
{
    if (! hasKeyboardFocus(true))
        return;
    const auto visible = getProperties()["halvekFocusVisible"];
    // A row where the property was never set still gets its ring; only a stored false hides it.
    if (! visible.isVoid() && ! (bool)visible)
        return;
    // The ring is 3% of the row height, at least 1, so a row 50 high gets 1.5. Shrinking the
    // rectangle by half of that keeps the whole stroke inside the bounds.
    const float t = std::max(1.0f, (float)getHeight() * 0.03f);
    g.setColour(findColour(juce::Label::textColourId).withMultipliedAlpha(0.6f));
    g.drawRoundedRectangle(getLocalBounds().toFloat().reduced(t / 2.0f), 2.0f * t, t);
}

void SettingsCard::Row::paintButton(juce::Graphics& g, bool, bool)
{
    const auto& m = card.measures();
    const auto ink = findColour(juce::Label::textColourId);
    const auto bounds = getLocalBounds().toFloat();
    if (separator)
    {
        // One physical pixel expressed in component units: at a scale of 2 the separator is 0.5
        // high. The lower limit of 0.1 keeps the division away from zero.
        const float px = 1.0f / std::max(juce::Component::getApproximateScaleFactorForComponent(this), 0.1f);
        g.setColour(ink.withMultipliedAlpha(0.075f));
        g.fillRect(bounds.withTop(bounds.getBottom() - px));
    }
    const auto label = labelFont(*this);
    const auto value = valueFont(*this);
    g.setColour(ink);
    g.setFont(label);

    // Draws a downward arrow centred on the given point. It leaves the graphics colour dimmed, so
    // text that needs full ink must be drawn before it or set its colour again.
    const auto chevron = [&](float cx, float cy)
    {
        const float w = m.chevronWidth;
        juce::Path path;
        path.startNewSubPath(cx - w / 2.0f, cy - w / 4.0f);
        path.lineTo(cx, cy + w / 4.0f);
        path.lineTo(cx + w / 2.0f, cy - w / 4.0f);
        g.setColour(ink.withMultipliedAlpha(0.55f));
        g.strokePath(path, juce::PathStrokeType(1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    };

    if (isChoice() && m.stacked)
    {
        const auto small = smallFont(*this);
        // The small label and the value form one block centred in the row. The label takes its
        // share first and the value band gets the rest, ending before the chevron.
        const float block = 1.15f * small.getHeight() + 1.25f * value.getHeight();
        const float top = bounds.getY() + (bounds.getHeight() - block) / 2.0f;
        const float labelHeight = std::min(block, 1.15f * small.getHeight());
        g.setColour(ink.withMultipliedAlpha(0.55f));
        g.setFont(small);
        g.drawText(settings.label, juce::Rectangle<float>(bounds.getX(), top, bounds.getWidth(), labelHeight),
                   juce::Justification::centredLeft, false);
        const juce::Rectangle<float> band(bounds.getX(), top + labelHeight, bounds.getWidth() - (m.chevronWidth + 6.0f),
                                          block - labelHeight);
        g.setColour(ink);
        SettingsCard::drawValue(g, value, currentChoice(), band, juce::Justification::centredLeft);
        chevron(bounds.getRight() - m.chevronWidth / 2.0f, band.getCentreY());
    }
    else if (isChoice())
    {
        // The value ends at v and the label must stop 8 before the value begins. In a row 300 wide
        // with a chevron of 10, v is 284; a value 60 wide then limits the label to 216. The outer
        // max keeps the label's width from going negative.
        const float v = std::max(0.0f, bounds.getWidth() - (m.chevronWidth + 6.0f));
        const auto shown = currentChoice();
        const float t = SettingsCard::labelWidth(value, shown);
        auto area = labelArea();
        area.setRight(std::max(area.getX(), std::min(area.getRight(), bounds.getX() + v - t - 8.0f)));
        g.drawText(settings.label, area, juce::Justification::centredLeft, true);
        g.setColour(ink);
        SettingsCard::drawValue(g, value, shown, {bounds.getX(), bounds.getY(), v, bounds.getHeight()},
                                juce::Justification::centredRight);
        chevron(bounds.getRight() - m.chevronWidth / 2.0f, bounds.getCentreY());
    }
    else if (isToggle())
    {
        const juce::Rectangle<float> body(bounds.getRight() - m.toggleWidth,
                                          bounds.getCentreY() - m.toggleHeight / 2.0f, m.toggleWidth, m.toggleHeight);
        const bool on = getToggleState();
        g.setColour(on ? juce::Colour(0xff689759) : ink.withMultipliedAlpha(0.2f));
        g.fillRoundedRectangle(body, m.toggleHeight / 2.0f);
        // The knob fills the track's height less the inset on both sides: height 20 and inset 3
        // give a diameter of 14. When on, it sits one inset from the right end, otherwise one
        // inset from the left.
        const float knob = m.toggleHeight - 2.0f * m.knobInset;
        const float knobX = on ? body.getRight() - m.knobInset - knob : body.getX() + m.knobInset;
        g.setColour(on ? juce::Colour(0xfff4f4f4) : ink.withMultipliedAlpha(0.7f));
        g.fillEllipse(knobX, body.getY() + m.knobInset, knob, knob);
        auto area = labelArea();
        area.setRight(std::max(area.getX(), std::min(area.getRight(), body.getX() - 8.0f)));
        g.setColour(ink);
        g.drawText(settings.label, area, juce::Justification::centredLeft, true);
    }
    else
    {
        const auto shown = settings.valueText ? settings.valueText() : juce::String();
        // Room to keep free on the right, taken from the control if there is one, else from the
        // text. At zero the label may use the full width.
        const float r = control != nullptr ? settings.controlWidth : value.getStringWidthFloat(shown);
        auto area = labelArea();
        if (r > 0.0f)
            area.setRight(std::max(area.getX(), std::min(area.getRight(), bounds.getRight() - (r + 8.0f))));
        auto font = label;
        if (m.stacked && defaultLink != nullptr)
        {
            font = smallFont(*this);
            g.setColour(ink.withMultipliedAlpha(0.55f));
        }
        g.setFont(font);
        // Long labels are shortened by fitText() to the width left over, so drawText() is told not
        // to add an ellipsis of its own.
        if (settings.longLabel)
            g.drawText(fitText(settings.label, font, area.getWidth()), area, juce::Justification::centredLeft, false);
        else
            g.drawText(settings.label, area, juce::Justification::centredLeft, true);
        g.setColour(ink.withMultipliedAlpha(0.55f));
        g.setFont(value);
        g.drawText(shown, bounds, juce::Justification::centredRight, false);
    }
    drawFocusRing(g);
}

SettingsCard::TextAction::TextAction(const juce::String& label, SettingsCard& owner) : juce::Button(label), card(owner)
{
    setButtonText(label);
    setTitle(label);
    setMouseClickGrabsKeyboardFocus(false);
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

// The text action is optional, so its key is read only when one is present. Without a key or a
// describe callback the tip is cleared.
void SettingsCard::TextAction::mouseEnter(const juce::MouseEvent& e)
{
    juce::Button::mouseEnter(e);
    const auto& described = card.description();
    const auto key = described.textAction ? described.textAction->key : juce::String();
    card.hoverTip(key.isNotEmpty() && described.describe ? described.describe(key) : juce::String());
}

void SettingsCard::TextAction::mouseExit(const juce::MouseEvent& e)
{
    juce::Button::mouseExit(e);
    card.hoverTip({});
}

void SettingsCard::TextAction::clicked()
{
    // The action may close the card and destroy this button with it. After the call only the local
    // safe pointer may be used, not the card member.
    juce::Component::SafePointer<SettingsCard> safe(&card);
    if (card.description().textAction && card.description().textAction->action)
        card.description().textAction->action();
    if (safe != nullptr)
        safe->refresh();
}

void SettingsCard::TextAction::paintButton(juce::Graphics& g, bool over, bool down)
{
    const auto ink = card.textColour();
    if (over || down)
    {
        g.setColour(ink.withMultipliedAlpha(down ? 0.3f : 0.18f));
        g.drawRoundedRectangle(getLocalBounds().toFloat().reduced(0.5f), 6.0f, 1.0f);
    }
    g.setColour(accentOf(card));
    g.setFont(valueFont(card));
    g.drawText(getButtonText(), getLocalBounds(), juce::Justification::centred, false);
}
} // namespace halvek
