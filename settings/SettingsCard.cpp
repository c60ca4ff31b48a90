/*
 * Turns a description of settings into a card of headings, rows and footer controls, and keeps it
 * in step with the values behind it. Construction builds the rows, refresh() loads their values,
 * and updateSize() measures them; arrange() assigns columns and offsets, and resized() turns these
 * into bounds. The column data and contentHeight are shared by those steps and the heading
 * painter, so they must be recomputed when the sections change. Look and parent changes pass
 * through restyle(). Closing goes through onClose, which the presenting function ties to the
 * overlay that owns the card.
 */
#include "settings/SettingsCard.h"

#include "ui/DialogOverlay.h"
#include "ui/MenuPresentation.h"
#include "ui/TestHooks.h"
#include "ui/Typefaces.h"

#include <cmath>

namespace halvek
{
namespace
{
constexpr int tipDelayMs = 200;
// Shared by footerHeight(), which reserves the space, and resized(), which hands it out to the
// button, the text action and the slot.
constexpr float footerButtonHeight = 34.0f;
} // namespace

// Paints the section headings; holds the rows and section bodies.
class SettingsCard::Sections : public juce::Component
{
public:
    explicit Sections(SettingsCard& owner) : card(owner) {}

    void paint(juce::Graphics& g) override
    {
        const auto& m = card.metrics;
        auto font = cardFont(card, 13.0f, true);
        font.setExtraKerningFactor(m.headingKerning);
        g.setColour(card.textColour().withMultipliedAlpha(0.55f));
        g.setFont(font);
        // Both sizes are checked because sectionColumn describes the sections only after arrange()
        // has run for them.
        for (size_t i = 0; i < card.spec.sections.size() && i < card.sectionColumn.size(); ++i)
        {
            const int column = card.sectionColumn[i];
            // Must give the same left edge as columnX in resized(), or headings and rows drift
            // apart. Column 1 with the default metrics starts at 26 + 500 + 30 = 556.
            float x = m.sideMargin;
            for (int c = 0; c < column; ++c)
                x += card.columnWidths[(size_t)c] + m.columnGap;
            const juce::Rectangle<float> area(x, card.sectionOffset[i], card.columnWidths[(size_t)column],
                                              m.headingHeight);
            g.drawText(card.spec.sections[i].title.toUpperCase(), area, juce::Justification::centredLeft, false);
        }
    }

private:
    SettingsCard& card;
};

SettingsCard::SettingsCard(SettingsSpec description, SettingsCardMetrics cardMetrics)
    : spec(std::move(description)), metrics(cardMetrics)
{
    e2e::tagComponent(*this, "dialog");
    setTitle(spec.title);
    setWantsKeyboardFocus(true);
    getProperties().set("halvek.ownTooltips", true);

    closeButton.onClick = [this] { close(); };
    e2e::tagComponent(closeButton, "dialog.close");
    addAndMakeVisible(closeButton);

    sections = std::make_unique<Sections>(*this);
    // False leaves ownership with the sections pointer; with true the viewport would delete the
    // component as well.
    viewport.setViewedComponent(sections.get(), false);
    viewport.setScrollBarsShown(true, false);
    viewport.setScrollBarThickness(juce::roundToInt(metrics.scrollbarThickness));
    addAndMakeVisible(viewport);

    buildRows();

    if (spec.button)
    {
        button = std::make_unique<RoleButton>(2);
        button->setButtonText(spec.button->label);
        button->setTitle(spec.button->label);
        // With keepOpen unset the card closes before the action runs, and callAsync holds its own
        // copy of the function. The action can therefore open another card without this one in its
        // way.
        button->onClick = [this]
        {
            // A copy on the stack, so nothing after close() reads the spec of a card that its
            // onClose handler may have torn down.
            auto action = *spec.button;
            if (action.keepOpen)
            {
                if (action.action)
                    action.action();
                return;
            }
            close();
            if (action.action)
                juce::MessageManager::callAsync(action.action);
        };
        // Clicking the button leaves the keyboard focus where it was, so a card that has it still
        // receives Escape.
        button->setMouseClickGrabsKeyboardFocus(false);
        e2e::tagComponent(*button, "settings." + slug(spec.button->label));
        // The card listens to the button to learn when the mouse enters and leaves it; see
        // mouseEnter().
        button->addMouseListener(this, false);
        addAndMakeVisible(*button);
    }
    if (spec.textAction)
    {
        textAction = std::make_unique<TextAction>(spec.textAction->label, *this);
        e2e::tagComponent(*textAction, "settings." + slug(spec.textAction->label));
        addAndMakeVisible(*textAction);
    }

    // Values and live choices are loaded before updateSize() measures the rows. There is no parent
    // yet, so this first size is the full height, and parentHierarchyChanged() sizes the card
    // again once it has one.
    refresh();
    updateSize();
    startTimer(200);
}

// Rows and bodies are children of the sections component, and rows also keep a reference to the
// card, so they are destroyed while both are still whole. The timer stops first so that no refresh
// meets a half-destroyed card.
SettingsCard::~SettingsCard()
{
    stopTimer();
    if (button != nullptr)
        button->removeMouseListener(this);
    rows.clear();
    bodies.clear();
}

// Defined here because converting to juce::Button needs the complete TextAction class, which the
// header defines after the card.
juce::Button* SettingsCard::textActionButton() const
{
    return textAction.get();
}

// Adds to rows and bodies without emptying them, so both must be empty on entry. Each row takes
// its own copy of the switch; later edits to spec.sections do not reach existing rows.
void SettingsCard::buildRows()
{
    for (size_t s = 0; s < spec.sections.size(); ++s)
    {
        const auto& section = spec.sections[s];
        if (section.body)
            if (auto body = section.body())
            {
                sections->addAndMakeVisible(*body);
                bodies.emplace_back((int)s, std::move(body));
            }
        for (size_t i = 0; i < section.switches.size(); ++i)
        {
            // The last argument asks for a separator, which the last row of a section goes
            // without.
            auto row = std::make_unique<Row>(*this, section.switches[i], i + 1 < section.switches.size());
            row->section = (int)s;
            row->indexInSection = (int)i;
            sections->addAndMakeVisible(*row);
            rows.push_back(std::move(row));
        }
    }
}

// One link anywhere makes all rows tall, so rows in neighbouring columns stay level: with the
// default metrics a single makeDefault raises each row from 36 to 40.
float SettingsCard::rowHeight() const
{
    for (const auto& section : spec.sections)
        for (const auto& item : section.switches)
            if (item.makeDefault || item.linkAction)
                return metrics.linkRowHeight;
    return metrics.rowHeight;
}

// Gives each section a column and the distance of its heading from the top. A section opens a new
// column unless it has sameColumn or the card is oneColumn; the first section opens one
// regardless, so the column index never stays at -1.
void SettingsCard::arrange()
{
    sectionColumn.assign(spec.sections.size(), 0);
    sectionOffset.assign(spec.sections.size(), 0.0f);
    int column = -1;
    float offset = 0.0f;
    const float height = rowHeight();
    for (size_t s = 0; s < spec.sections.size(); ++s)
    {
        const auto& section = spec.sections[s];
        if (s == 0 || ! (section.sameColumn || metrics.oneColumn))
        {
            ++column;
            offset = 0.0f;
        }
        sectionColumn[s] = column;
        sectionOffset[s] = offset;
        // With default metrics, a section of two 36-pixel rows and no body takes 2 + 18 + 72 + 12
        // = 104, so a section below it in the same column has its heading at 104.
        offset += metrics.headingGap + metrics.headingHeight + (section.body ? section.bodyHeight : 0.0f) +
                  (float)section.switches.size() * height + metrics.sectionGap;
    }
}

float SettingsCard::tipLineHeight() const
{
    // Rounded up to whole pixels: a font height of 14 at spacing 1.4 gives 19.6, so 20.
    return std::ceil(cardFont(*this, 14.0f, false).getHeight() * metrics.lineSpacing);
}

// The footer fits the taller of the stacked controls and the tip lines, whether or not a tip is
// showing, so the card does not change size on hover. With 20-pixel tip lines, one button needs 34
// but two lines need 40; both controls need 34 + 34 + 4 = 72.
float SettingsCard::footerHeight() const
{
    float height = 0.0f;
    if (button != nullptr)
        height += footerButtonHeight;
    if (textAction != nullptr)
        height += footerButtonHeight;
    if (button != nullptr && textAction != nullptr)
        height += metrics.buttonGap;
    return std::max(height, (float)metrics.tipLines * tipLineHeight());
}

void SettingsCard::updateSize()
{
    arrange();
    // At least one column, so a card without sections still has a width.
    int columns = 1;
    for (const int c : sectionColumn)
        columns = std::max(columns, c + 1);

    const float height = rowHeight();
    columnWidths.assign((size_t)columns, metrics.minColumnWidth);
    // Unstacked cards give all columns the width of the widest row. Stacked cards size each column
    // by its own rows and by the columnWidth of its sections.
    if (! metrics.stacked)
    {
        float widest = metrics.minColumnWidth;
        for (const auto& row : rows)
            widest = std::max(widest, std::ceil(row->preferredWidth()));
        std::fill(columnWidths.begin(), columnWidths.end(), widest);
    }
    else
    {
        for (size_t s = 0; s < spec.sections.size(); ++s)
        {
            auto& width = columnWidths[(size_t)sectionColumn[s]];
            width = std::max(width, spec.sections[s].columnWidth);
        }
        for (const auto& row : rows)
        {
            auto& width = columnWidths[(size_t)sectionColumn[(size_t)row->section]];
            width = std::max(width, std::ceil(row->preferredWidth()));
        }
    }

    // The lowest section bottom over all columns. It leaves out the sectionGap after the last
    // section, which arrange() adds only to place the next one.
    contentHeight = 0.0f;
    for (size_t s = 0; s < spec.sections.size(); ++s)
    {
        const auto& section = spec.sections[s];
        contentHeight = std::max(contentHeight, metrics.headingHeight + sectionOffset[s] + metrics.headingGap +
                                                    (section.body ? section.bodyHeight : 0.0f) +
                                                    (float)section.switches.size() * height);
    }

    float width = 2.0f * metrics.sideMargin + (float)(columns - 1) * metrics.columnGap;
    for (const float w : columnWidths)
        width += w;
    const float chrome = metrics.topMargin + metrics.titleHeight + metrics.titleGap + metrics.footerGap +
                         footerHeight() + metrics.bottomMargin;
    const float wanted = chrome + contentHeight;
    float cardHeight = wanted;
    auto* parent = getParentComponent();
    if (parent != nullptr && parent->getHeight() > 0)
    {
        const float room = (float)parent->getHeight();
        // Keeps 32 pixels of the parent free, but never shrinks below the fixed parts plus one
        // heading and one row. In a parent 400 high, with 126 of fixed parts and 500 of content,
        // the card is 368 high instead of 626 and scrolls.
        cardHeight = std::min(wanted, std::max(room - 32.0f, chrome + metrics.headingHeight + height));
        if (chrome + contentHeight > cardHeight)
            width += std::max(0.0f, metrics.scrollbarGap + metrics.scrollbarThickness + metrics.frameInset -
                                        metrics.sideMargin);
    }

    setSize(juce::roundToInt(width), juce::roundToInt(cardHeight));
    // setSize() lays out only when the size changes, so this call is needed when rows or fonts
    // changed but the size came out the same.
    resized();
    if (parent != nullptr)
        setCentrePosition(parent->getLocalBounds().getCentre());
}

// Works from the column data that updateSize() prepared. The footer is filled from the right:
// controls first, then the slot, and the tip gets the width left over.
void SettingsCard::resized()
{
    const float w = (float)getWidth();
    const float h = (float)getHeight();
    const float footer = footerHeight();
    const float height = rowHeight();

    closeButton.setBounds(getWidth() - 42, 12, 30, 30);
    titleArea = {metrics.sideMargin, metrics.topMargin, w - 2.0f * metrics.sideMargin, metrics.titleHeight};

    const float contentTop = metrics.topMargin + metrics.titleHeight + metrics.titleGap;
    const float visible = std::max(0.0f, h - metrics.bottomMargin - footer - metrics.footerGap - contentTop);
    // The card's size is rounded to whole pixels, which can cost up to half a pixel of height; the
    // tolerance keeps that from bringing up a scroll bar.
    scrolling = contentHeight > visible + 0.5f;
    contentFrame = {metrics.frameInset, contentTop, w - 2.0f * metrics.frameInset, visible};

    juce::Rectangle<float> view(0.0f, contentTop, scrolling ? w - metrics.frameInset : w, visible);
    // Scrolled rows are clipped inside the frame that paint() draws, so they do not run over its
    // lines.
    if (scrolling && metrics.frameStyle == 2)
        view = view.withTrimmedTop(6.0f).withTrimmedBottom(6.0f);
    else if (scrolling && metrics.frameStyle == 1)
        view = view.withTrimmedTop(1.0f).withTrimmedBottom(1.0f);
    viewport.setBounds(view.toNearestInt());
    // The scroll bar's width is taken off because there is no horizontal bar to reach anything
    // wider than the view.
    const float sectionsWidth =
        (float)viewport.getWidth() - (scrolling ? (float)viewport.getScrollBarThickness() : 0.0f);
    sections->setSize(juce::roundToInt(sectionsWidth), std::max(viewport.getHeight(), (int)std::ceil(contentHeight)));

    // Skips placing rows and bodies when the column data does not match the current sections,
    // since the indexes below rely on it.
    if (sectionColumn.size() == spec.sections.size())
    {
        const auto columnX = [this](int column)
        {
            float x = metrics.sideMargin;
            for (int c = 0; c < column && c < (int)columnWidths.size(); ++c)
                x += columnWidths[(size_t)c] + metrics.columnGap;
            return x;
        };
        const auto bodyHeight = [this](int s)
        { return spec.sections[(size_t)s].body ? spec.sections[(size_t)s].bodyHeight : 0.0f; };
        for (auto& row : rows)
        {
            const int s = row->section;
            const int column = sectionColumn[(size_t)s];
            // Rows follow the section's body. Without a body, the second row of a section at
            // offset 0 starts at 18 + 2 + 36 = 56.
            const float y = metrics.headingHeight + sectionOffset[(size_t)s] + metrics.headingGap + bodyHeight(s) +
                            (float)row->indexInSection * height;
            row->setBounds(
                juce::Rectangle<float>(columnX(column), y, columnWidths[(size_t)column], height).toNearestInt());
        }
        for (auto& [s, body] : bodies)
        {
            const int column = sectionColumn[(size_t)s];
            body->setBounds(juce::Rectangle<float>(
                                columnX(column), metrics.headingHeight + sectionOffset[(size_t)s] + metrics.headingGap,
                                columnWidths[(size_t)column], spec.sections[(size_t)s].bodyHeight)
                                .toNearestInt());
        }
    }

    // The width still free to the left of what has been placed. The cuts below are limited so that
    // it does not go negative in a narrow card.
    float inner = w - 2.0f * metrics.sideMargin;
    const float footerTop = h - metrics.bottomMargin - footer;
    if (button != nullptr || textAction != nullptr)
    {
        float textWidth = 0.0f;
        if (button != nullptr)
            textWidth = button->headingFont.getStringWidthFloat(button->getButtonText());
        if (textAction != nullptr)
            textWidth =
                std::max(textWidth, cardFont(*this, 14.0f, false).getStringWidthFloat(textAction->getButtonText()));
        // Both controls share one width, set by the longer text, so their edges line up. Text 60
        // wide gives 60 + 44 = 104, which leaves 500 - 104 - 16 = 380 of a 500-pixel footer.
        const float buttonWidth = std::min(inner, textWidth + 2.0f * metrics.buttonMargin);
        const float x = w - metrics.sideMargin - buttonWidth;
        // Stacks upwards from the footer's lower edge. In a footer of 72 the text action takes 38
        // to 72 and the button 0 to 34.
        float bottom = footerTop + footer;
        if (textAction != nullptr)
        {
            const float actionHeight = std::min(footer, footerButtonHeight);
            textAction->setBounds(
                juce::Rectangle<float>(x, bottom - actionHeight, buttonWidth, actionHeight).toNearestInt());
            bottom -= actionHeight + metrics.buttonGap;
        }
        if (button != nullptr)
        {
            const float buttonHeight = std::min(footerButtonHeight, std::max(0.0f, bottom - footerTop));
            button->setBounds(
                juce::Rectangle<float>(x, bottom - buttonHeight, buttonWidth, buttonHeight).toNearestInt());
        }
        inner -= buttonWidth;
        inner -= std::min(metrics.footerSpacing, std::max(0.0f, inner));
    }
    slotArea = {};
    if (metrics.footerSlotWidth > 0.0f)
    {
        const float slotWidth = std::min(metrics.footerSlotWidth, std::max(0.0f, inner));
        const float slotHeight = std::min(footer, footerButtonHeight);
        slotArea = juce::Rectangle<float>(metrics.sideMargin + inner - slotWidth, footerTop + footer - slotHeight,
                                          slotWidth, slotHeight)
                       .toNearestInt();
        inner -= slotWidth;
        inner -= std::min(metrics.footerSpacing, std::max(0.0f, inner));
    }
    const float tipHeight = std::min(footer, (float)metrics.tipLines * tipLineHeight());
    tipArea = {metrics.sideMargin, footerTop + footer - tipHeight, std::max(0.0f, inner), tipHeight};
}

juce::Colour SettingsCard::textColour() const
{
    return findColour(juce::Label::textColourId);
}

void SettingsCard::paint(juce::Graphics& g)
{
    const auto text = textColour();
    paintCard(g, *this, getLookAndFeel().findColour(LookAndFeel::cardColourId), text);

    g.setColour(text);
    g.setFont(cardFont(*this, 22.0f, true));
    g.drawText(spec.title, titleArea, juce::Justification::centred, true);

    // The frame marks the edges of a scrolling area, so a card that shows all its content has
    // none.
    if (scrolling && metrics.frameStyle == 2)
    {
        g.setColour(text.withMultipliedAlpha(0.035f));
        g.fillRoundedRectangle(contentFrame, metrics.frameCorner);
        g.setColour(text.withMultipliedAlpha(0.075f));
        // Half a pixel inwards keeps the one-pixel outline within contentFrame.
        g.drawRoundedRectangle(contentFrame.reduced(0.5f), metrics.frameCorner, 1.0f);
    }
    else if (scrolling && metrics.frameStyle == 1)
    {
        g.setColour(text.withMultipliedAlpha(0.12f));
        g.fillRect(contentFrame.withHeight(1.0f));
        g.fillRect(contentFrame.withTop(contentFrame.getBottom() - 1.0f));
    }

    if (tip.isNotEmpty())
    {
        const auto font = cardFont(*this, 14.0f, false);
        const float lineHeight = tipLineHeight();
        g.setColour(text.withMultipliedAlpha(0.8f));
        g.setFont(font);
        const auto lines = wrapTip(tip, font, tipArea.getWidth(), metrics.tipLines);
        float y = tipArea.getY();
        for (const auto& line : lines)
        {
            const juce::Rectangle<float> area(tipArea.getX(), y, tipArea.getWidth(), lineHeight);
            drawValue(g, font, line, area, juce::Justification::centredLeft);
            y += lineHeight;
        }
    }
}

// Returning false for other keys lets the parent components handle them.
bool SettingsCard::keyPressed(const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        close();
        return true;
    }
    return false;
}

// Only asks to close: without an onClose handler nothing happens, and with one the card may be
// gone on return.
void SettingsCard::close()
{
    if (onClose)
        onClose();
}

void SettingsCard::refresh()
{
    for (auto& row : rows)
    {
        const auto& item = row->item();
        // Sent without notification so that reading a setting does not act like a click and write
        // it back. A row without isOn counts as off.
        row->setToggleState(item.isOn ? item.isOn() : false, juce::dontSendNotification);
        row->updateChoices();
        row->repaint();
    }
}

void SettingsCard::timerCallback()
{
    refresh();
}

void SettingsCard::hoverTip(const juce::String& text)
{
    // Each call makes earlier waiting tips stale. If A is asked for as number 5 and B as number 6,
    // A's callback finds 6 and does nothing; an empty text cancels in the same way.
    const int generation = ++tipGeneration;
    if (text.isEmpty())
    {
        if (tip.isNotEmpty())
        {
            tip.clear();
            repaint(tipArea.getSmallestIntegerContainer());
        }
        return;
    }
    // The delayed call can come after the card has been deleted.
    juce::Component::SafePointer<SettingsCard> self(this);
    juce::Timer::callAfterDelay(tipDelayMs,
                                [self, generation, text]
                                {
                                    if (self != nullptr && self->tipGeneration == generation)
                                        self->showTip(text);
                                });
}

void SettingsCard::showTipNow(const juce::String& text)
{
    ++tipGeneration;
    showTip(text);
}

// Destroys the present rows and bodies, so pointers taken from allRows() are invalid afterwards.
// Refreshing comes before sizing, as in the constructor.
void SettingsCard::replaceSections(std::vector<SettingsSection> newSections)
{
    // The rows go before the sections they were made from.
    rows.clear();
    bodies.clear();
    spec.sections = std::move(newSections);
    buildRows();
    refresh();
    updateSize();
    // The new headings must be painted even when the card keeps its size.
    repaint();
}

// Leaves tipGeneration alone, so a tip that is still waiting can replace this one; showTipNow()
// prevents that.
void SettingsCard::showTip(const juce::String& text)
{
    if (tip == text)
        return;
    tip = text;
    repaint(tipArea.getSmallestIntegerContainer());
}

void SettingsCard::mouseEnter(const juce::MouseEvent& event)
{
    // The card gets its own mouse events here as well as the button's, so the source is checked. A
    // button without a key, or a card without describe, passes an empty text and clears the tip.
    if (button != nullptr && event.eventComponent == button.get())
        hoverTip(spec.button->key.isNotEmpty() && spec.describe ? spec.describe(spec.button->key) : juce::String());
}

void SettingsCard::mouseExit(const juce::MouseEvent& event)
{
    if (button != nullptr && event.eventComponent == button.get())
        hoverTip({});
}

// Takes colours and fonts from the current look. The fonts must be set before updateSize(),
// because resized() measures the button's text with its headingFont.
void SettingsCard::restyle()
{
    const auto text = textColour();
    if (closeButton.glyphColour != text)
    {
        closeButton.glyphColour = text;
        closeButton.repaint();
    }
    auto& bar = viewport.getVerticalScrollBar();
    bar.setColour(juce::ScrollBar::thumbColourId, text.withMultipliedAlpha(0.3f));
    bar.setColour(juce::ScrollBar::trackColourId, juce::Colours::transparentBlack);
    if (button != nullptr)
    {
        button->tint = text;
        button->text = text;
        button->fill = getLookAndFeel().findColour(LookAndFeel::activateColourId);
        button->second = getLookAndFeel().findColour(LookAndFeel::deactivateColourId);
        button->contrastingText = button->fill.contrasting(0.95f);
        button->regularFont = cardFont(*this, 14.0f, false);
        button->headingFont = cardFont(*this, 14.0f, true);
        button->repaint();
    }
    updateSize();
    repaint();
}

// Joining a parent can change both the inherited look and the available height. Focus is taken
// only when the card is on screen, as a hidden component cannot hold it; with focus, Escape
// reaches keyPressed().
void SettingsCard::parentHierarchyChanged()
{
    restyle();
    if (isShowing())
        grabKeyboardFocus();
}

void SettingsCard::lookAndFeelChanged()
{
    restyle();
}

float SettingsCard::lookScale() const
{
    if (auto* look = dynamic_cast<LookAndFeel*>(&getLookAndFeel()))
        return look->scale;
    return 1.0f;
}

// With the program's look at scale 1.5, size 14 becomes 21; under another look it stays 14.
juce::Font SettingsCard::cardFont(const juce::Component& component, float size, bool heading)
{
    if (auto* look = dynamic_cast<LookAndFeel*>(&component.getLookAndFeel()))
        return heading ? look->headingFont(size * look->scale) : look->font(size * look->scale);
    return juce::Font(heading ? mediumTypeface() : regularTypeface()).withHeight(size);
}

juce::LookAndFeel& SettingsCard::menuLook(const juce::Font& valueFont)
{
    return *LookAndFeel::forScale(menuLookHolder, *this, valueFont);
}

SettingsCard* showSettings(juce::Component* anchor, SettingsSpec spec, SettingsCardMetrics metrics)
{
    auto* host = presentationHost(anchor);
    // Checked before the card is made, so without a host no section body is created.
    if (host == nullptr)
        return nullptr;
    return presentSettingsCard(host, std::make_unique<SettingsCard>(std::move(spec), metrics));
}

SettingsCard* presentSettingsCard(juce::Component* host, std::unique_ptr<SettingsCard> owned)
{
    if (host == nullptr || owned == nullptr)
        return nullptr;
    // Taken before ownership moves to the overlay; it stays usable for as long as the overlay
    // keeps the card.
    auto* card = owned.get();
    juce::Component::SafePointer<SettingsCard> safe(card);
    DialogOverlayOptions options;
    options.dim = 0.65f;
    options.closeOnOutsideClick = card->description().closeOnOutsideClick;
    auto* overlay = DialogOverlay::present(
        host, std::move(owned), options,
        [safe]
        {
            if (safe != nullptr)
                safe->updateSize();
        },
        [safe]
        {
            // onClose is looked up when this runs, so the handler assigned further down is found
            // although it is not set yet.
            if (safe != nullptr && safe->onClose)
                safe->onClose();
        });
    if (overlay == nullptr)
        return nullptr;
    juce::Component::SafePointer<DialogOverlay> safeOverlay(overlay);
    // Replaces a handler set on the card earlier. The safe pointer makes a close request harmless
    // once the overlay is gone.
    card->onClose = [safeOverlay]
    {
        if (safeOverlay != nullptr)
            safeOverlay->exitModalState(0);
    };
    return card;
}
} // namespace halvek
