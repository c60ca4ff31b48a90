/*
 * Draws and lays out a framed, scrolling list of channel ticks that keep no on/off state of their
 * own: painting asks the list's get function which channels are active. A click runs from the tick
 * to the list, through ChannelTicks, which applies the limit, to the set function, and then the
 * ticks are repainted. Layout stores the frame, the viewport bounds and the need to scroll, and
 * painting relies on the first two, so sizes must be settled in resized(). Fonts and colours come
 * from the look in force, so a change of look restyles the bar and repeats the layout.
 */
#include "settings/ChannelList.h"

#include "settings/InputLevelMeter.h"
#include "settings/SettingsCard.h"
#include "ui/TestHooks.h"
#include "ui/TextFit.h"

#include <cmath>

namespace halvek
{
namespace
{
constexpr int barThickness = 6;

juce::Colour baseColour(const juce::Component& component)
{
    return component.findColour(juce::Label::textColourId);
}
} // namespace

void ChannelList::BarLook::drawScrollbar(juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                         bool isVertical, int thumbStart, int thumbSize, bool isMouseOver,
                                         bool isMouseDown)
{
    auto colour = bar.findColour(juce::ScrollBar::thumbColourId);
    // The factor scales the thumb's own alpha: the 0.4 set in styleBar becomes 0.56 under the
    // mouse and 0.72 while pressed. The cap at 1 covers stronger thumb colours.
    const float factor = isMouseDown ? 1.8f : isMouseOver ? 1.4f : 1.0f;
    colour = colour.withAlpha(std::min(1.0f, colour.getFloatAlpha() * factor));
    juce::Rectangle<float> thumb;
    if (isVertical)
        thumb = {(float)x + 1.0f, (float)thumbStart + 1.0f, std::max(0.0f, (float)width - 2.0f),
                 std::max(0.0f, (float)thumbSize - 2.0f)};
    else
        thumb = {(float)thumbStart + 1.0f, (float)y + 1.0f, std::max(0.0f, (float)thumbSize - 2.0f),
                 std::max(0.0f, (float)height - 2.0f)};
    g.setColour(colour);
    g.fillRoundedRectangle(thumb, (isVertical ? thumb.getWidth() : thumb.getHeight()) * 0.5f);
}

int ChannelList::BarLook::getMinimumScrollbarThumbSize(juce::ScrollBar& bar)
{
    // The width of a vertical bar is its thickness, so with barThickness 6 the thumb never gets
    // shorter than 24 pixels and stays easy to grab in a long list.
    return 4 * bar.getWidth();
}

ChannelList::Tick::Tick(ChannelList& owner, int channel, const juce::String& label)
    : juce::Button(label), list(owner), number(channel)
{
    setTitle(label);
    setMouseClickGrabsKeyboardFocus(false);
}

bool ChannelList::Tick::isActive() const
{
    // Asks the list afresh rather than using the button's toggle state, so a channel changed
    // elsewhere shows correctly at the next repaint.
    return list.active()[number];
}

void ChannelList::Tick::clicked()
{
    list.click(number);
}

void ChannelList::Tick::mouseEnter(const juce::MouseEvent& event)
{
    juce::Button::mouseEnter(event);
    // The tip carries the whole label, because paintButton may have shortened it to fit. A list
    // placed outside a SettingsCard finds no card and shows no tip.
    if (auto* card = findParentComponentOfClass<SettingsCard>())
        card->showTipNow(getButtonText());
}

void ChannelList::Tick::mouseExit(const juce::MouseEvent& event)
{
    juce::Button::mouseExit(event);
    if (auto* card = findParentComponentOfClass<SettingsCard>())
        card->showTipNow({});
}

void ChannelList::Tick::paintButton(juce::Graphics& g, bool over, bool)
{
    const bool on = isActive();
    const auto c = baseColour(list);
    const auto font = InputLevelMeter::textFont(list);
    // The box side is rounded to whole pixels: a 14-pixel font gives 11.2, so 11. Together with
    // the half-pixel inset below, this helps the one-pixel outline stay crisp.
    const float b = (float)juce::roundToInt(font.getHeight() * 0.8f);
    const auto bounds = getLocalBounds().toFloat();
    const float m = bounds.getX() + 1.0f;
    const float top = bounds.getY() + bounds.getHeight() * 0.5f - b * 0.5f;

    const auto boxColour = c.withAlpha(on ? 0.85f : over ? 0.6f : 0.35f);
    g.setColour(boxColour);
    g.drawRoundedRectangle(m + 0.5f, top + 0.5f, std::max(0.0f, b - 1.0f), std::max(0.0f, b - 1.0f), b * 0.22f, 1.0f);
    if (on)
    {
        juce::Path check;
        check.startNewSubPath(m + 0.26f * b, top + 0.52f * b);
        check.lineTo(m + 0.43f * b, top + 0.7f * b);
        check.lineTo(m + 0.76f * b, top + 0.3f * b);
        g.strokePath(check, juce::PathStrokeType(1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    const juce::Rectangle<float> textArea(bounds.getX() + 1.6f * b, bounds.getY(),
                                          std::max(0.0f, bounds.getWidth() - 1.6f * b), bounds.getHeight());
    g.setColour(c.withAlpha(on || over ? 1.0f : 0.75f));
    g.setFont(font);
    g.drawText(fitText(getButtonText(), font, textArea.getWidth()), textArea, juce::Justification::centredLeft, false);
}

ChannelList::ChannelList(const juce::String& listTitle, const juce::StringArray& channelNames,
                         std::function<juce::BigInteger()> get, std::function<void(juce::BigInteger)> set,
                         int mostActive, bool isInput)
    : title(listTitle), getActive(std::move(get)), setActive(std::move(set)), most(mostActive), input(isInput)
{
    const auto slug = SettingsCard::slug(title);
    for (int i = 0; i < channelNames.size(); ++i)
    {
        // The position in channelNames becomes the tick's bit number in the active set, so the
        // names must come in the device's channel order. Only labels and test tags count from 1.
        auto tick = std::make_unique<Tick>(*this, i, ChannelTicks::label(channelNames[i], i, isInput));
        e2e::tagComponent(*tick, "audio-settings." + slug + "." + juce::String(i + 1));
        content.addAndMakeVisible(*tick);
        tickList.push_back(std::move(tick));
    }
    e2e::tagComponent(*this, "audio-settings." + slug);
    // The false leaves ownership with this list: content is a member, and the viewport must not
    // delete it.
    viewport.setViewedComponent(&content, false);
    viewport.setScrollBarsShown(true, false);
    viewport.setScrollBarThickness(barThickness);
    addAndMakeVisible(viewport);
    styleBar();
}

ChannelList::~ChannelList()
{
    // The bar lets go of look, and the viewport of content, while both still exist. Members are
    // destroyed in reverse order of declaration, so content would otherwise go before the viewport
    // that shows it.
    viewport.getVerticalScrollBar().setLookAndFeel(nullptr);
    viewport.setViewedComponent(nullptr, false);
}

void ChannelList::click(int channel)
{
    // Starts from the set as it is now, not from a remembered one, so changes made outside the
    // list are kept. All ticks are repainted because the limit may switch off a channel other than
    // the clicked one.
    const auto next = order.click(active(), channel, most);
    if (setActive)
        setActive(next);
    content.repaint();
}

int ChannelList::rowHeight() const
{
    return juce::roundToInt(InputLevelMeter::textFont(*this).getHeight() * 1.5f);
}

int ChannelList::titleHeight() const
{
    return juce::roundToInt(InputLevelMeter::textFont(*this).getHeight() * 1.6f);
}

void ChannelList::styleBar()
{
    // The thumb colour is a copy of the text colour, stored in the bar, so it doesn't follow a new
    // look by itself. It has to be set again whenever the parent or the look changes, since either
    // can change the inherited colours.
    auto& bar = viewport.getVerticalScrollBar();
    bar.setLookAndFeel(&look);
    bar.setColour(juce::ScrollBar::thumbColourId, baseColour(*this).withAlpha(0.4f));
}

void ChannelList::parentHierarchyChanged()
{
    styleBar();
}

void ChannelList::lookAndFeelChanged()
{
    styleBar();
    // A new look can bring another font, and the row and title heights are computed from it.
    resized();
}

void ChannelList::resized()
{
    const int r = rowHeight();
    const int t = titleHeight();
    const int n = (int)tickList.size();
    const int w = getWidth();
    box = {0, t, w, std::max(0, getHeight() - t)};
    // The 12 is a 6-pixel margin above and below the rows. The viewport then takes a whole number
    // of rows, so none is cut at rest, but at least one. With a 14-pixel font, rows are 21 and the
    // title 22 high: a height of 120 leaves 98 for the box, 86 inside, hence 4 rows or 84, and the
    // box shrinks to 96. Five channels need 105 and scroll.
    const int inner = std::max(0, box.getHeight() - 12);
    scrolls = inner < r * n;
    const int height = std::max(r, r > 0 ? inner / r * r : 0);
    viewport.setBounds(6, t + 6, w >= 13 ? w - 12 : 0, height);
    box.setHeight(viewport.getHeight() + 12);
    // When the list scrolls, the rows give up the bar's 6 pixels and a gap of 4, so that labels
    // don't run beneath it.
    const int contentWidth = viewport.getWidth() - (scrolls ? viewport.getScrollBarThickness() + 4 : 0);
    content.setSize(std::max(0, contentWidth), r * n);
    for (int k = 0; k < n; ++k)
        tickList[(size_t)k]->setBounds(0, k * r, content.getWidth(), r);
}

void ChannelList::paint(juce::Graphics& g)
{
    const auto c = baseColour(*this);
    const auto font = InputLevelMeter::textFont(*this);
    g.setFont(font);
    g.setColour(c.withAlpha(0.55f));
    g.drawText(title, juce::Rectangle<int>(0, 0, getWidth(), std::min(titleHeight(), getHeight())),
               juce::Justification::centredLeft, false);

    const auto frameArea = box.toFloat();
    g.setColour(c.withAlpha(0.04f));
    g.fillRoundedRectangle(frameArea, 5.0f);
    g.setColour(c.withAlpha(0.14f));
    g.drawRoundedRectangle(frameArea.getX() + 0.5f, frameArea.getY() + 0.5f,
                           std::max(0.0f, frameArea.getWidth() - 1.0f), std::max(0.0f, frameArea.getHeight() - 1.0f),
                           5.0f, 1.0f);

    if (tickList.empty())
    {
        g.setColour(c.withAlpha(0.4f));
        g.drawText(input ? "No input device" : "No output device",
                   juce::Rectangle<int>(viewport.getX(), viewport.getY(), viewport.getWidth(), rowHeight()),
                   juce::Justification::centredLeft, false);
    }
}

void ChannelLists::add(std::unique_ptr<ChannelList> list)
{
    addAndMakeVisible(*list);
    owned.push_back(std::move(list));
    resized();
}

void ChannelLists::resized()
{
    const int n = (int)owned.size();
    if (n == 0)
        return;
    // There is one gap fewer than there are lists: 676 pixels for two lists give (676 - 16) / 2 =
    // 330 each. Pixels left over by the integer division stay empty at the right.
    const int width = (getWidth() - 16 * n + 16) / n;
    for (int i = 0; i < n; ++i)
        owned[(size_t)i]->setBounds(i * (width + 16), 0, width, getHeight());
}
} // namespace halvek
