#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tavu
{
// A settings-menu row that leads to a web page: it draws as an ordinary menu item across the whole menu line,
// with a small red dot as its icon while there is something unread, and with the external-link glyph at its right
// end under the program's own look. Message thread only; reference-counted by its menu.
class NewsItem : public juce::PopupMenu::CustomComponent
{
public:
    static constexpr juce::uint32 dotColour = 0xffd75547;
    static constexpr float dotSize = 8.0f;

    // unread: non-zero shows the dot.
    NewsItem(juce::String text, int unread);

    void getIdealSize(int& idealWidth, int& idealHeight) override;
    void paint(juce::Graphics& g) override;

    const juce::String text;
    const int unread;

private:
    std::unique_ptr<juce::Drawable> dot; // null while nothing is unread
};

// The label of the news row for a promotion's menu text: the text trimmed, its middle elided when it is longer
// than 40 characters; "More from Halvek" when the text is empty.
juce::String newsRowText(const juce::String& menuText);
} // namespace tavu
