/*
 * Shows a groove's name and tempo and hands the groove over to a drag. The name is stored whole
 * and is split, shortened and centred afresh at each paint, so a new width needs no extra step.
 * The tempo box is a slider that swaps its painted number for a text editor while the user types:
 * a double-click opens the editor, and Return, Escape or a loss of focus ends in finishTyping,
 * which lets go of the editor before it sets the value. The drag handle keeps one flag per mouse
 * press to tell a drag from a click.
 */
#include "skin/GrooveStrip.h"

#include "ui/TextFit.h"
#include "ui/Typefaces.h"

#include <cmath>

namespace halvek::drums::skin
{
juce::String quotedName(const juce::String& name)
{
    // A name of exactly 36 characters stays whole, while one of 37 becomes 17 + 1 + 17 = 35.
    const auto shown =
        name.length() > 36 ? name.substring(0, 17) + ellipsis() + name.substring(name.length() - 17) : name;
    // The quotes are decoded from UTF-8 explicitly, because juce::String takes a plain char
    // literal as ASCII.
    return juce::String::fromUTF8("\xe2\x80\x9c") + shown + juce::String::fromUTF8("\xe2\x80\x9d");
}

GrooveNameParts splitGrooveName(const juce::String& text)
{
    // The last separator counts, so the name may hold one itself: "Funk - Verse - 120bpm" gives
    // "Funk - Verse" and "120 bpm". Without a separator the whole text is the name and the detail
    // is empty.
    const int dash = text.lastIndexOf(" - ");
    if (dash < 0)
        return {text, {}};
    GrooveNameParts parts{text.substring(0, dash).trimEnd(), text.substring(dash + 3).trimStart()};
    int digits = 0;
    while (digits < parts.detail.length() && juce::CharacterFunctions::isDigit(parts.detail[digits]))
        ++digits;
    // A detail made of digits alone, or one that already has its space, is left as it is.
    if (digits > 0 && digits < parts.detail.length() && parts.detail[digits] != ' ')
        parts.detail = parts.detail.substring(0, digits) + " " + parts.detail.substring(digits);
    return parts;
}

// ---- GrooveName

GrooveName::GrooveName(float fontSize, juce::Colour mainTextColour, juce::Colour detailTextColour)
    : main(trackedFont(mediumTypeface(), fontSize > 0.0f ? fontSize : 14.0f, 0.0f)),
      detail(trackedFont(regularTypeface(), fontSize > 0.0f ? fontSize : 14.0f, 0.0f)), mainColour(mainTextColour),
      detailColour(detailTextColour)
{
    // Clicks pass through to whatever lies beneath the name.
    setInterceptsMouseClicks(false, false);
}

void GrooveName::setText(const juce::String& text)
{
    if (text == shown)
        return;
    shown = text;
    repaint();
}

GrooveNameParts GrooveName::fittedParts() const
{
    auto parts = splitGrooveName(shown);
    const float gap = main.getHeight() * 0.55f;
    // The detail and its gap take their width first and the name gets the rest. At 200 wide, with
    // a detail of 40 and a gap of 8, the name has 152; where the detail fills the box it has 0,
    // not a negative width.
    const float taken = parts.detail.isEmpty() ? 0.0f : detail.getStringWidthFloat(parts.detail) + gap;
    parts.main = fitText(parts.main, main, std::max(0.0f, (float)getWidth() - taken));
    return parts;
}

void GrooveName::paint(juce::Graphics& g)
{
    const auto parts = fittedParts();
    // The gap and the detail's width have to be worked out as in fittedParts, or the pair would no
    // longer match the room it was fitted to.
    const float gap = main.getHeight() * 0.55f;
    const float a = main.getStringWidthFloat(parts.main);
    const float b = parts.detail.isEmpty() ? 0.0f : detail.getStringWidthFloat(parts.detail) + gap;
    const int baseline = (int)std::lround(main.getAscent() + ((float)getHeight() - main.getHeight()) * 0.5f);
    // The left edge of the centred pair: in 200 pixels, a name of 100 and a detail with gap of 48
    // leave 52, so the name starts at 26 and the gap at 126.
    const float h = ((float)getWidth() - a - b) * 0.5f;
    g.setColour(mainColour);
    g.setFont(main);
    g.drawSingleLineText(parts.main, (int)std::lround(h), baseline);
    if (parts.detail.isNotEmpty())
    {
        g.setColour(detailColour);
        g.setFont(detail);
        g.drawSingleLineText(parts.detail, (int)std::lround(h + a + gap), baseline);
    }
}

// ---- TempoBox

TempoBox::TempoBox(float fontSize, juce::Colour textColour)
    : Slider(RotaryVerticalDrag, NoTextBox), font(uiFont(2, fontSize > 0.0f ? fontSize : 18.0f, 0.0f)),
      colour(textColour)
{
    setRange(30.0, 300.0, 1.0);
    // The range spans 270 BPM, so 810 pixels for all of it make 3 pixels a BPM; a new range needs
    // a new figure here.
    setMouseDragSensitivity(810);
}

TempoBox::~TempoBox()
{
    // Destroying a focused editor can report a loss of focus, which would run finishTyping on a
    // box that is already being torn down, so both hooks go first.
    if (editor != nullptr)
    {
        editor->removeKeyListener(this);
        editor->onFocusLost = nullptr;
    }
}

juce::String TempoBox::valueText(double value)
{
    // Both 119.96 and 120.04 show as "120", and 120.4 as "120.4".
    return std::abs(value - std::round(value)) <= 0.05 ? juce::String(static_cast<juce::int64>(std::llround(value)))
                                                       : juce::String(value, 1);
}

void TempoBox::setGrooveLoaded(bool loaded)
{
    if (loaded == grooveLoaded)
        return;
    grooveLoaded = loaded;
    repaint();
}

void TempoBox::paint(juce::Graphics& g)
{
    if (editor != nullptr)
        return;
    const auto shade = grooveLoaded ? colour : colour.withMultipliedAlpha(0.6f);
    const auto small = font.withHeight(font.getHeight() * 0.6f);
    juce::GlyphArrangement digit;
    digit.addLineOfText(font, "0", 0.0f, 0.0f);
    juce::Path zero;
    digit.createPath(zero);
    // The outline of a "0" gives the height of the digits without the space a font keeps around
    // them. In a box 40 high, digits of 12 put the baseline at 20 + 6 = 26, which centres the
    // figures themselves.
    const float digitHeight = zero.getBounds().getHeight();
    const float width = std::max((float)getWidth() - 5.0f, 0.0f);
    const float unit = std::min(small.getStringWidthFloat("BPM"), width);
    const float baseline = (float)getHeight() * 0.5f + digitHeight * 0.5f;
    const auto number = valueText(getValue());
    g.setColour(shade);
    g.setFont(font);
    const float numberWidth = font.getStringWidthFloat(number);
    // The line is laid out from the right: in a box of 100, "BPM" ends at 95; if it is 25 wide it
    // starts at 70, and the number ends at 67 however many digits it has.
    g.drawSingleLineText(number, (int)std::lround(width - unit - 3.0f - numberWidth), (int)std::lround(baseline));
    g.setColour(shade.withMultipliedAlpha(0.75f));
    g.setFont(small);
    g.drawSingleLineText("BPM", (int)std::lround(width - unit), (int)std::lround(baseline));
}

void TempoBox::mouseDoubleClick(const juce::MouseEvent&)
{
    if (! isEnabled())
        return;
    // The assignment below destroys an earlier editor, so it is unhooked first and its loss of
    // focus can't end the new typing.
    if (editor != nullptr)
    {
        editor->removeKeyListener(this);
        editor->onFocusLost = nullptr;
    }
    editor = std::make_unique<juce::TextEditor>();
    editor->setFont(font);
    editor->setJustification(juce::Justification::centredLeft);
    // Five characters are enough for the longest tempo with a decimal, such as "300.0".
    editor->setInputRestrictions(5, "0123456789.");
    editor->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor->setColour(juce::TextEditor::outlineColourId, colour.withAlpha(0.4f));
    editor->setColour(juce::TextEditor::focusedOutlineColourId, colour.withAlpha(0.6f));
    editor->setColour(juce::TextEditor::textColourId, colour);
    editor->setColour(juce::TextEditor::highlightColourId, colour.withAlpha(0.25f));
    editor->setColour(juce::TextEditor::highlightedTextColourId, colour);
    editor->setColour(juce::CaretComponent::caretColourId, colour);
    editor->setText(valueText(getValue()), false);
    editor->setBounds(0, 6, std::max(0, getWidth()), getHeight() < 13 ? 0 : getHeight() - 12);
    addAndMakeVisible(*editor);
    // The editor has to be visible in the box before it can take the keyboard focus. With
    // everything selected, the first key typed replaces the old number.
    editor->selectAll();
    editor->grabKeyboardFocus();
    editor->addKeyListener(this);
    editor->onFocusLost = [this] { finishTyping(true); };
    repaint();
}

bool TempoBox::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    // Key listeners are asked before the editor handles a key itself: true swallows Return and
    // Escape, and false lets the others, and keys held with Shift, Ctrl or Alt, go on to the
    // editor.
    const auto modifiers = key.getModifiers();
    if (modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown())
        return false;
    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        finishTyping(true);
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        finishTyping(false);
        return true;
    }
    return false;
}

void TempoBox::finishTyping(bool commit)
{
    if (editor == nullptr || ! editor->isVisible())
        return;
    const auto text = editor->getText();
    const double typed = text.getDoubleValue();
    // Hiding a focused editor takes its focus away and may call back into this method; the
    // visibility check at the top then ends that second call. The text has to be read before this
    // point.
    editor->setVisible(false);
    editor->onFocusLost = nullptr;
    editor->removeKeyListener(this);
    // The editor may be in its own key or focus callback: it is deleted on a later turn of the message loop.
    std::shared_ptr<juce::TextEditor> finished(editor.release());
    // After the release the box counts as not typing, though the hidden editor is still its child.
    // The box may be gone when the message runs, and then the callback just frees the editor.
    juce::Component::SafePointer<TempoBox> box(this);
    juce::MessageManager::callAsync(
        [finished, box]
        {
            if (box != nullptr)
            {
                box->removeChildComponent(finished.get());
                box->repaint();
            }
        });
    // A lone "." or "0" reads as 0 and leaves the tempo alone.
    if (commit && typed > 0.0 && text.containsOnly("0123456789.") && text.containsAnyOf("0123456789"))
        setValue(typed, juce::sendNotificationSync);
}

// ---- DragSource

namespace
{
// A closed hand, 16 by 16 pixels, white in a black outline. Drawn here rather than taken from the framework's
// standard dragging hand, whose X11 form is decoded from a GIF by a reader that indexes before its buffer.
juce::Image closedHandImage()
{
    juce::Image image(juce::Image::ARGB, 16, 16, true);
    juce::Graphics g(image);
    juce::Path hand;
    hand.addRoundedRectangle(3.5f, 6.5f, 10.0f, 7.0f, 2.5f);
    // Four fingers of 2.5 side by side span 10, the width of the palm, from 3.5 to 13.5.
    for (int finger = 0; finger < 4; ++finger)
        hand.addRoundedRectangle(3.5f + 2.5f * static_cast<float>(finger), 4.5f, 2.5f, 4.0f, 1.2f);
    hand.addRoundedRectangle(1.5f, 7.5f, 3.0f, 4.0f, 1.4f);
    g.setColour(juce::Colours::white);
    g.fillPath(hand);
    g.setColour(juce::Colours::black);
    g.strokePath(hand, juce::PathStrokeType(1.0f));
    return image;
}
} // namespace

DragSource::DragSource() : grabbing(closedHandImage(), 8, 7)
{
    setMouseCursor(grabbing);
}

void DragSource::setClickEnabled(bool enabled)
{
    clicking = enabled;
    setMouseCursor(enabled ? juce::MouseCursor(juce::MouseCursor::PointingHandCursor) : grabbing);
}

void DragSource::mouseDown(const juce::MouseEvent&)
{
    dragging = false;
}

void DragSource::mouseDrag(const juce::MouseEvent& event)
{
    // The press becomes a drag after 4 pixels, and the flag keeps onDrag to one call per press.
    if (dragging || event.getDistanceFromDragStart() < 4 || ! onDrag)
        return;
    dragging = true;
    onDrag();
}

void DragSource::mouseUp(const juce::MouseEvent& event)
{
    // The flag covers drags that reached onDrag; the event's own test also covers movement while
    // no onDrag is set.
    if (clicking && ! dragging && ! event.mouseWasDraggedSinceMouseDown() && onClick)
        onClick();
}
} // namespace halvek::drums::skin
