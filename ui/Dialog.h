#pragma once

#include "ui/Card.h"
#include "ui/DialogOverlay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace halvek
{
// The measurements of a dialog, in pixels. The defaults are the default look's.
struct DialogMetrics
{
    int padding = 22;        // inset of the contents from all four edges
    int gap = 12;            // after the message (no text field), after the text field, after the title (titleGap < 0)
    int messageFieldGap = 6; // between the message and the text field
    int titleHeight = 26;
    int buttonHeight = 30;
    int buttonGap = 8; // between neighbouring buttons
    int fieldHeight = 30;
    int minWidth = 280; // smallest content width, padding excluded
    int maxWidth = 460; // largest content width; also the widest a message is measured as one line
    int minButtonWidth = 76;
    int titleGap = -1; // after the title; negative: gap
    int layout = 0;    // 0: title left, buttons right; 1: title and buttons centred
};

// The look every dialog takes: its metrics, fonts, message colour, button factory and background. One record for
// the process; the product fills it in once when its first editor is built. Message thread only.
struct DialogLook
{
    DialogMetrics metrics;
    // A dialog built while this is set paints its default button in the look-and-feel's accent colour.
    bool accentDefaultButton = false;
    // The title is drawn and measured in upper case.
    bool uppercaseTitle = false;
    // Empty: the look-and-feel's label font at height 20.
    std::function<juce::Font()> titleFont;
    // Empty: the look-and-feel's label font at height 15. Also the text field's font.
    std::function<juce::Font()> messageFont;
    // Transparent: the look-and-feel's label text colour.
    juce::Colour messageColour = juce::Colours::transparentBlack;
    // Makes a button from (label, is the default button, is destructive); empty or null: a juce::TextButton.
    std::function<std::unique_ptr<juce::Button>(const juce::String& label, bool isDefault, bool isDestructive)>
        makeButton;
    // Paints the dialog's background; empty: paintCard in the look-and-feel's colours.
    std::function<void(juce::Graphics&, const juce::Component&)> paintBackground;
};

// The process-wide dialog look, made with the defaults on first use.
DialogLook& defaultDialogMetrics();

// The one modal dialog: every question, confirmation, notice and name prompt is a title, a message, an optional
// one-line text field and a row of buttons. It opens no window of its own: showOverlay puts it in a DialogOverlay
// over the editor. Message thread only.
class Dialog : public juce::Component
{
public:
    struct ButtonSpec
    {
        juce::String label;
        // 0: the default button (answers Return); 1: cancel (answers Escape and the close button); 2: accepts
        // without answering Return; any other value: an ordinary button.
        int role = 0;
    };

    // What the dialog reports when it ends.
    struct Result
    {
        int index = -1;     // the pressed button; -1 when cancelled without a cancel button
        juce::String label; // the pressed button's label; empty when index names no button
        juce::String text;  // the text field's text; empty without one
        int role = 3;       // the pressed button's role; 3 when index names no button
        bool accepted = false;
    };

    Dialog(juce::String title, juce::String message, std::vector<ButtonSpec> buttons, bool withTextField,
           juce::String initialText, int textChars, DialogMetrics metrics);
    ~Dialog() override;

    // One button {buttonLabel, role 0}.
    static std::unique_ptr<Dialog> info(const juce::String& title, const juce::String& message,
                                        const juce::String& buttonLabel);
    // Buttons {cancelLabel, role 1}, {acceptLabel, role 0}.
    static std::unique_ptr<Dialog> confirm(const juce::String& title, const juce::String& message,
                                           const juce::String& acceptLabel, const juce::String& cancelLabel);
    // Buttons {cancelLabel, role 1}, {acceptLabel, role 2}: Return does nothing. Set destructiveColour on it.
    static std::unique_ptr<Dialog> confirmDestructive(const juce::String& title, const juce::String& message,
                                                      const juce::String& acceptLabel, const juce::String& cancelLabel);
    // Buttons {cancelLabel, role 1}, {acceptLabel, role 0} and a text field holding initialText, wide enough for
    // textChars characters.
    static std::unique_ptr<Dialog> nameEntry(const juce::String& title, const juce::String& message,
                                             const juce::String& initialText, const juce::String& acceptLabel,
                                             const juce::String& cancelLabel, int textChars);

    // Shows the dialog in a modal overlay over the dialog host of target, sized and centred; onResult gets the
    // result when the dialog ends. Without a target the dialog is dropped and onResult never called.
    static void showOverlay(juce::Component* target, std::unique_ptr<Dialog> dialog,
                            std::function<void(Result)> onResult, DialogOverlayOptions options = {});

    // Ends the dialog with the button at index: reports the result to onResult, then calls onClose. Only the
    // first call reports; a dialog ends once.
    void finish(int index);
    // Ends the dialog as its cancel button, or with -1 when it has none.
    void cancel();

    // The content width the dialog asks for, padding excluded.
    int preferredWidth();
    // The height of the message laid out at width; 0 without a message.
    int messageHeight(int width);
    // The lines the title takes at that content width: a second one when it would be cut on one (0 without a title).
    int titleLines(int width);
    // Sets the dialog's size from its contents: preferredWidth plus padding, and the height of its rows.
    void sizeToContents();

    // Colours the first destructive button and, in an accenting look, the default button.
    void applyButtonColours();

    const juce::String title, message;
    const std::vector<ButtonSpec> buttonSpecs;
    // Copied from the dialog look when the dialog is built.
    const bool accentDefaultButton;
    // When not transparent, the first role-2 button's colour.
    juce::Colour destructiveColour = juce::Colours::transparentBlack;
    // Callers change single fields after construction.
    DialogMetrics metrics;
    // The characters the text field shows without scrolling; 0: no width demand.
    const int textChars;

    std::function<void(Result)> onResult;
    std::function<void()> onClose;

    juce::Button* button(int index) const;
    juce::TextEditor* textField() const { return field.get(); }
    GlyphCloseButton& closeGlyph() { return closeButton; }
    juce::Rectangle<int> titleBounds() const { return titleArea; }
    juce::Rectangle<int> messageBounds() const { return messageArea; }
    // The index of the first button of a role; -1 when there is none.
    int firstOfRole(int role) const;

    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;
    void focusGained(FocusChangeType) override;
    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress&) override;
    void resized() override;

private:
    juce::Font titleFont();
    juce::Font messageFont();
    juce::String shownTitle() const;
    int effectiveTitleGap() const;
    std::vector<int> buttonWidths();
    void followLookColours();
    // Gives the keyboard to the text field, else to the default button.
    void focusFirstControl();

    // Never shown: only asked of the look-and-feel for its label font.
    juce::Label fontLabel;
    GlyphCloseButton closeButton;
    std::vector<std::unique_ptr<juce::Button>> buttons;
    std::unique_ptr<juce::TextEditor> field;
    juce::Rectangle<int> titleArea, messageArea;
    bool finished = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Dialog)
};
} // namespace halvek
