/*
 * Builds, lays out and runs message, confirmation and name-entry dialogs. The factories turn their
 * labels into button specs with a role: 0 accepts, 1 cancels, 2 accepts something destructive.
 * showOverlay() hands the dialog to a DialogOverlay and installs the callbacks; buttons, Return,
 * Escape and the close glyph then all lead to finish(), which reports once and closes.
 * sizeToContents() and resized() add up the same heights through shared helpers, so a change to
 * one has to be made in the other.
 */
#include "ui/Dialog.h"

#include "ui/LookAndFeel.h"
#include "ui/TestHooks.h"

#include <algorithm>
#include <cmath>

namespace halvek
{
namespace
{
juce::Justification titleJustification(int layout)
{
    return layout == 1 ? juce::Justification::centred : juce::Justification::centredLeft;
}

// Rounding up keeps a text of 80.2 px from being given only 80 and cut.
int ceilWidth(const juce::Font& font, const juce::String& text)
{
    return (int)std::ceil(font.getStringWidthFloat(text));
}
} // namespace

// One shared, mutable look. A dialog copies accentDefaultButton when it is built, and the
// factories pass the metrics in, but fonts, message colour and the uppercase setting are read at
// each use, so changing those also affects open dialogs.
DialogLook& defaultDialogMetrics()
{
    static DialogLook look;
    return look;
}

Dialog::Dialog(juce::String titleText, juce::String messageText, std::vector<ButtonSpec> specs, bool withTextField,
               juce::String initialText, int chars, DialogMetrics dialogMetrics)
    : title(std::move(titleText)), message(std::move(messageText)), buttonSpecs(std::move(specs)),
      accentDefaultButton(defaultDialogMetrics().accentDefaultButton), metrics(dialogMetrics), textChars(chars)
{
    e2e::tagComponent(*this, "dialog");
    e2e::tagComponent(closeButton, "dialog.close");
    setWantsKeyboardFocus(true);
    setTitle(title);
    closeButton.onClick = [this] { cancel(); };
    addAndMakeVisible(closeButton);

    const auto& look = defaultDialogMetrics();
    // buttons[i] belongs to buttonSpecs[i]; finish() and button() rely on the two lists keeping
    // the same order.
    for (std::size_t i = 0; i < buttonSpecs.size(); ++i)
    {
        const auto& spec = buttonSpecs[i];
        std::unique_ptr<juce::Button> made;
        if (look.makeButton)
            made = look.makeButton(spec.label, spec.role == 0, spec.role == 2);
        // A look's factory may decline a button by returning null, which gives a plain TextButton.
        if (made == nullptr)
            made = std::make_unique<juce::TextButton>(spec.label);
        made->onClick = [this, index = (int)i] { finish(index); };
        addAndMakeVisible(*made);
        buttons.push_back(std::move(made));
    }

    if (withTextField)
    {
        field = std::make_unique<juce::TextEditor>();
        field->setText(initialText, true);
        field->setReturnKeyStartsNewLine(false);
        field->setSelectAllWhenFocused(true);
        // A focused text editor consumes Return and Escape itself, so keyPressed() would not see
        // them; both are wired up here as well.
        field->onReturnKey = [this]
        {
            if (const int index = firstOfRole(0); index >= 0)
                finish(index);
        };
        field->onEscapeKey = [this] { cancel(); };
        addAndMakeVisible(*field);
    }
}

Dialog::~Dialog() = default;

std::unique_ptr<Dialog> Dialog::info(const juce::String& title, const juce::String& message,
                                     const juce::String& buttonLabel)
{
    // There is no cancelling button, so Escape and the close glyph report index -1.
    return std::make_unique<Dialog>(title, message, std::vector<ButtonSpec>{{buttonLabel, 0}}, false, juce::String(), 0,
                                    defaultDialogMetrics().metrics);
}

std::unique_ptr<Dialog> Dialog::confirm(const juce::String& title, const juce::String& message,
                                        const juce::String& acceptLabel, const juce::String& cancelLabel)
{
    // The cancelling button comes first, so a result index of 0 means cancel and 1 means accept.
    // The right-aligned layout places the last spec at the right edge.
    return std::make_unique<Dialog>(title, message, std::vector<ButtonSpec>{{cancelLabel, 1}, {acceptLabel, 0}}, false,
                                    juce::String(), 0, defaultDialogMetrics().metrics);
}

std::unique_ptr<Dialog> Dialog::confirmDestructive(const juce::String& title, const juce::String& message,
                                                   const juce::String& acceptLabel, const juce::String& cancelLabel)
{
    // Without a button of role 0, Return accepts nothing and no button takes the focus at first,
    // so a stray key press cannot confirm the action.
    return std::make_unique<Dialog>(title, message, std::vector<ButtonSpec>{{cancelLabel, 1}, {acceptLabel, 2}}, false,
                                    juce::String(), 0, defaultDialogMetrics().metrics);
}

std::unique_ptr<Dialog> Dialog::nameEntry(const juce::String& title, const juce::String& message,
                                          const juce::String& initialText, const juce::String& acceptLabel,
                                          const juce::String& cancelLabel, int textChars)
{
    return std::make_unique<Dialog>(title, message, std::vector<ButtonSpec>{{cancelLabel, 1}, {acceptLabel, 0}}, true,
                                    initialText, textChars, defaultDialogMetrics().metrics);
}

void Dialog::showOverlay(juce::Component* target, std::unique_ptr<Dialog> dialog, std::function<void(Result)> onResult,
                         DialogOverlayOptions options)
{
    // The result callback is not called in this case; the dialog is simply destroyed.
    if (target == nullptr || dialog == nullptr)
        return;
    // Ownership moves into the overlay below, so the raw pointer is taken first. It must not be
    // used once present() has returned null.
    auto* d = dialog.get();
    d->onResult = std::move(onResult);
    auto* overlay = DialogOverlay::present(
        target, std::move(dialog), options, [d] { d->sizeToContents(); }, [d] { d->cancel(); });
    if (overlay == nullptr)
        return;
    // The result callback runs before this one and may already have removed the overlay, hence the
    // SafePointer.
    d->onClose = [safe = juce::Component::SafePointer<DialogOverlay>(overlay)]
    {
        // Ending the modal state deletes the overlay, and the dialog with it, once the message loop runs.
        if (auto* o = safe.getComponent())
            o->exitModalState(0);
    };
}

int Dialog::firstOfRole(int role) const
{
    for (std::size_t i = 0; i < buttonSpecs.size(); ++i)
        if (buttonSpecs[i].role == role)
            return (int)i;
    return -1;
}

juce::Button* Dialog::button(int index) const
{
    // Out-of-range indices give null, so the -1 of firstOfRole() can be passed in directly.
    return index >= 0 && index < (int)buttons.size() ? buttons[(std::size_t)index].get() : nullptr;
}

void Dialog::finish(int index)
{
    // A second press before the overlay has gone (a double click, Return held down) must not report again.
    if (finished)
        return;
    // Set before the callbacks run, so a callback that ends up here again returns at once.
    finished = true;

    Result result;
    result.index = index;
    // An index of -1 leaves the label and the role at their defaults. The field's text is reported
    // even when the dialog was cancelled.
    if (index >= 0 && index < (int)buttonSpecs.size())
    {
        result.label = buttonSpecs[(std::size_t)index].label;
        result.role = buttonSpecs[(std::size_t)index].role;
    }
    result.accepted = result.role == 0 || result.role == 2;
    if (field != nullptr)
        result.text = field->getText();

    // The callbacks may delete this dialog: call copies.
    const auto report = onResult;
    const auto close = onClose;
    // The result goes out while the overlay is still up. After this call no member may be touched,
    // as the dialog may be gone.
    if (report)
        report(result);
    if (close)
        close();
}

void Dialog::cancel()
{
    finish(firstOfRole(1));
}

juce::Font Dialog::titleFont()
{
    const auto& look = defaultDialogMetrics();
    if (look.titleFont)
        return look.titleFont();
    return getLookAndFeel().getLabelFont(fontLabel).withHeight(20.0f);
}

juce::Font Dialog::messageFont()
{
    const auto& look = defaultDialogMetrics();
    if (look.messageFont)
        return look.messageFont();
    return getLookAndFeel().getLabelFont(fontLabel).withHeight(15.0f);
}

juce::String Dialog::shownTitle() const
{
    return defaultDialogMetrics().uppercaseTitle ? title.toUpperCase() : title;
}

int Dialog::effectiveTitleGap() const
{
    // A negative title gap means that the general gap applies.
    return metrics.titleGap >= 0 ? metrics.titleGap : metrics.gap;
}

std::vector<int> Dialog::buttonWidths()
{
    std::vector<int> widths;
    const auto font = messageFont();
    for (auto& b : buttons)
    {
        // Text buttons are measured by the look and feel. Others get their label plus half a
        // button height on either side: a 43.2 px label at height 32 needs 44 + 32 = 76, raised to
        // the minimum width if that is larger.
        int natural = 0;
        if (auto* text = dynamic_cast<juce::TextButton*>(b.get()))
            natural = getLookAndFeel().getTextButtonWidthToFitText(*text, metrics.buttonHeight);
        else
            natural = ceilWidth(font, b->getButtonText()) + metrics.buttonHeight;
        widths.push_back(std::max(metrics.minButtonWidth, natural));
    }
    return widths;
}

int Dialog::preferredWidth()
{
    int width = 0;
    if (title.isNotEmpty())
        width = std::max(width, ceilWidth(titleFont(), shownTitle()) + 68);
    // A long message counts for at most maxWidth, as it wraps; the other parts are limited by the
    // clamp at the end.
    if (message.isNotEmpty())
        width = std::max(width, std::min(metrics.maxWidth, ceilWidth(messageFont(), message)));
    if (field != nullptr && textChars > 0)
        width = std::max(width, ceilWidth(messageFont(), juce::String::repeatedString("0", textChars)) + 16);

    int row = 0;
    const auto widths = buttonWidths();
    for (std::size_t i = 0; i < widths.size(); ++i)
        row += widths[i] + (i > 0 ? metrics.buttonGap : 0);
    width = std::max(width, row);
    // This is the width between the paddings. std::clamp requires its upper limit not to be below
    // the lower one, so a maxWidth under minWidth is raised to it.
    return std::clamp(width, metrics.minWidth, std::max(metrics.minWidth, metrics.maxWidth));
}

int Dialog::messageHeight(int width)
{
    if (message.isEmpty())
        return 0;
    // Uses the same font and layout class as paint(), so the measured height fits the lines that
    // are drawn.
    juce::AttributedString text;
    text.append(message, messageFont());
    juce::TextLayout layout;
    layout.createLayout(text, (float)width);
    return (int)std::ceil(layout.getHeight());
}

int Dialog::titleLines(int width)
{
    if (title.isEmpty())
        return 0;
    // The close button starts 42 px from the right edge, and the title has to end 46 px from it.
    // With a padding of 20 that takes 26 px off the text width, or 26 on both sides when centred,
    // to keep the middle in place. At a width of 300, a 340 px title squeezes to 272: one line in
    // the 274 px of the left layout, two in the 248 px of the centred one.
    const int c = std::max(0, 46 - metrics.padding);
    const int room = metrics.layout == 1 ? std::max(0, width - 2 * c) : width - std::min(width, c);
    // The fitted drawing squeezes a line down to 0.8 of its width before it cuts it.
    return (float)ceilWidth(titleFont(), shownTitle()) * 0.8f > (float)room ? 2 : 1;
}

void Dialog::sizeToContents()
{
    const int w = preferredWidth();
    const int m = messageHeight(w);
    // With padding 20, a title line of 24, gaps of 12, a message of 36 and buttons of 32, the
    // height is 20 + 24 + 12 + 36 + 12 + 32 + 20 = 156.
    int h = metrics.padding;
    if (title.isNotEmpty())
        h += metrics.titleHeight * titleLines(w) + effectiveTitleGap();
    if (m > 0)
        h += m + (field != nullptr ? metrics.messageFieldGap : metrics.gap);
    if (field != nullptr)
        h += metrics.fieldHeight + metrics.gap;
    h += metrics.buttonHeight + metrics.padding;
    // Setting the size runs resized(), whose inner width is then w again, so title and message
    // break into the same lines as measured here.
    setSize(w + 2 * metrics.padding, h);
}

void Dialog::resized()
{
    const int W = getWidth(), H = getHeight();
    const int x0 = metrics.padding;
    const int iw = std::max(0, W - 2 * metrics.padding);
    int y = metrics.padding;
    int rh = std::max(0, H - 2 * metrics.padding);
    // Moves down by no more than the room left, so in a dialog that is too short the later parts
    // shrink to nothing instead of passing the bottom padding.
    const auto advance = [&](int by)
    {
        const int step = std::min(rh, by);
        y += step;
        rh -= step;
    };

    closeButton.setBounds(W - 42, 12, 30, 30);

    titleArea = {};
    if (title.isNotEmpty())
    {
        const int th = std::min(rh, metrics.titleHeight * titleLines(iw));
        titleArea = {x0, y, iw, th};
        advance(th);
        // The same inset as in titleLines(); the two have to agree or the line count will not
        // match the area.
        const int c = std::max(0, 46 - metrics.padding);
        if (metrics.layout == 1)
            titleArea = {x0 + c, titleArea.getY(), std::max(0, iw - 2 * c), th};
        else
            titleArea.setWidth(iw - std::min(iw, c));
        advance(effectiveTitleGap());
    }

    messageArea = {};
    if (message.isNotEmpty())
    {
        const int mh = std::min(rh, messageHeight(iw));
        messageArea = {x0, y, iw, mh};
        advance(mh);
        advance(field != nullptr ? metrics.messageFieldGap : metrics.gap);
    }

    if (field != nullptr)
    {
        const int fh = std::min(rh, metrics.fieldHeight);
        field->setBounds(x0, y, iw, fh);
        const auto font = messageFont();
        // setFont() only affects text entered from now on; the initial text needs the second call.
        field->setFont(font);
        field->applyFontToAllText(font);
        // Centres the line vertically: a 30 px field and a font 17.2 px high give (30 - 18) / 2 =
        // 6.
        field->setIndents(8, std::max(0, (metrics.fieldHeight - (int)std::ceil(font.getHeight())) / 2));
        advance(fh);
        advance(metrics.gap);
    }

    const auto widths = buttonWidths();
    const int rowHeight = std::min(rh, metrics.buttonHeight);
    if (metrics.layout == 1)
    {
        int total = 0;
        for (std::size_t i = 0; i < widths.size(); ++i)
            total += widths[i] + (i > 0 ? metrics.buttonGap : 0);
        int x = x0 + iw / 2 - total / 2;
        for (std::size_t i = 0; i < buttons.size(); ++i)
        {
            buttons[i]->setBounds(x, y, widths[i], metrics.buttonHeight);
            x += widths[i] + metrics.buttonGap;
        }
    }
    else
    {
        int right = x0 + iw;
        int remaining = iw;
        // Placed from the right edge inwards, so the last button gets its width first and the
        // earlier ones take what remains. With 200 px, widths of 90 and 150 and a gap of 8, the
        // last keeps 150 and the first shrinks to 42.
        for (std::size_t i = buttons.size(); i-- > 0;)
        {
            const int w = std::min(remaining, widths[i]);
            buttons[i]->setBounds(right - w, y, w, rowHeight);
            right -= w;
            remaining -= w;
            const int g = std::min(remaining, metrics.buttonGap);
            right -= g;
            remaining -= g;
        }
    }
}

void Dialog::paint(juce::Graphics& g)
{
    const auto& look = defaultDialogMetrics();
    if (look.paintBackground)
        look.paintBackground(g, *this);
    else
        paintCard(g, *this, findColour(juce::ResizableWindow::backgroundColourId),
                  findColour(juce::Label::textColourId));

    const auto textColour = findColour(juce::Label::textColourId);
    if (title.isNotEmpty())
    {
        g.setColour(textColour);
        g.setFont(titleFont());
        // The line count is recovered from the area's height; the inner maximum guards against
        // dividing by a title height of zero.
        g.drawFittedText(shownTitle(), titleArea, titleJustification(metrics.layout),
                         std::max(1, titleArea.getHeight() / std::max(1, metrics.titleHeight)), 0.8f);
    }

    if (message.isNotEmpty())
    {
        juce::AttributedString text;
        text.setJustification(metrics.layout == 1 ? juce::Justification::centredTop : juce::Justification::topLeft);
        // A transparent message colour stands for the ordinary text colour.
        text.append(message, messageFont(), look.messageColour.isTransparent() ? textColour : look.messageColour);
        juce::TextLayout layout;
        layout.createLayout(text, (float)messageArea.getWidth());
        layout.draw(g, messageArea.toFloat());
    }
}

bool Dialog::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool plain = ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown();
    if (key.getKeyCode() == juce::KeyPress::returnKey && plain)
    {
        if (const int index = firstOfRole(0); index >= 0)
            finish(index);
        // Return is consumed even when there is no default button, so it does not travel on to the
        // parent components.
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isAnyModifierKeyDown())
    {
        cancel();
        return true;
    }
    return false;
}

void Dialog::followLookColours()
{
    const auto colour = findColour(juce::Label::textColourId);
    // The comparison avoids a repaint when the colour is unchanged, as this runs on each change of
    // parent or look.
    if (colour != closeButton.glyphColour)
    {
        closeButton.glyphColour = colour;
        closeButton.repaint();
    }
    applyButtonColours();
}

void Dialog::parentHierarchyChanged()
{
    // Colours are inherited through the parents, so the final ones are known only once the dialog
    // has been added. Focus can be taken only while showing; otherwise focusGained() does it
    // later.
    followLookColours();
    if (isShowing())
        focusFirstControl();
}

void Dialog::focusGained(FocusChangeType)
{
    // The overlay takes the keyboard when it becomes modal and hands it to the dialog; the dialog may have been
    // off screen when it was added (the dialog layer shows once it holds an overlay).
    focusFirstControl();
}

void Dialog::focusFirstControl()
{
    // The field selects its whole text on focus, so typing replaces the initial name. With neither
    // a field nor a default button the focus stays where it is.
    if (field != nullptr)
        field->grabKeyboardFocus();
    else if (auto* b = button(firstOfRole(0)))
        b->grabKeyboardFocus();
}

void Dialog::lookAndFeelChanged()
{
    followLookColours();
}

void Dialog::applyButtonColours()
{
    // A transparent colour leaves the destructive button as the look draws it.
    if (! destructiveColour.isTransparent())
        if (auto* b = button(firstOfRole(2)))
        {
            b->setColour(juce::TextButton::buttonColourId, destructiveColour);
            b->setColour(juce::TextButton::buttonOnColourId, destructiveColour.brighter(0.15f));
            b->setColour(juce::TextButton::textColourOffId, juce::Colours::white);
        }

    // Buttons from the look's own factory keep their colours. Otherwise the label turns black on
    // accents with a perceived brightness of 0.5 or more, and white on darker ones.
    if (accentDefaultButton && ! defaultDialogMetrics().makeButton)
        if (auto* b = button(firstOfRole(0)))
        {
            const auto accent = getLookAndFeel().findColour(LookAndFeel::accentColourId);
            b->setColour(juce::TextButton::buttonColourId, accent);
            b->setColour(juce::TextButton::textColourOffId,
                         (accent.getPerceivedBrightness() >= 0.5f ? juce::Colours::black : juce::Colours::white)
                             .withAlpha(0.9f));
        }
}
} // namespace halvek
