/*
 * Puts on the screen what a KitManagerModel decides: the panel owns the model and the child
 * components, and places and paints them. Clicks and keys go to the model, and showScreen() copies
 * the model's screen() into the children. The model's hooks work the other way and ask the panel
 * for a repaint, a new layout or new prompt pills. Layout and painting share their measurements,
 * contentArea() for the card and promptCardHeight() for the prompt, so their numbers belong
 * together. The folder row is painted from the link's bounds, so layoutCard() must have run for
 * the current texts first.
 */
#include "content/TavuContentPanel.h"

#include "content/KitManagerTexts.h"
#include "content/KitPictures.h"
#include "ui/ComponentProperties.h"
#include "ui/TestHooks.h"
#include "ui/WidgetColours.h"

#include <algorithm>

namespace tavu
{
namespace colours = halvek::colours::kitManager;

namespace
{
const char* const folderSource = "folder";
// The card is placed as if it were cardCentredAs high, so it sits above the middle: in a panel 800
// high its top is (800 - 555) / 2 = 122, where centring its real 487 would give 156.
constexpr int cardWidth = 920, cardHeight = 487, cardCentredAs = 555, cardMargin = 8;
// paintPrompt() has widths written out that follow from this one: 518 for the picture, 519 for the
// border, and 448 for the text column with 36 on either side.
constexpr int promptWidth = 520;

juce::Rectangle<float> clampedSize(float x, float y, float w, float h)
{
    return {x, y, std::max(w, 0.0f), std::max(h, 0.0f)};
}

int pillIconOf(int icon)
{
    switch (icon)
    {
    case KitManagerScreen::downloadIcon:
        return TavuContentPanel::Pill::downloadIcon;
    case KitManagerScreen::pauseIcon:
        return TavuContentPanel::Pill::pauseIcon;
    case KitManagerScreen::playIcon:
        return TavuContentPanel::Pill::playIcon;
    default:
        return TavuContentPanel::Pill::noIcon;
    }
}
} // namespace

TavuContentPanel::TavuContentPanel(ContentHost& h) : TavuContentPanel(h, KitManagerModel::Services{}) {}

TavuContentPanel::TavuContentPanel(ContentHost& h, KitManagerModel::Services services)
    : host(h), kitManager(h, std::move(services)),
      change("Change...", juce::Colour(colours::accentMuted), juce::Colour(colours::accentPale))
{
    kitManager.hooks.repaint = [this] { repaint(); };
    kitManager.hooks.layout = [this] { layout(); };
    // While the model is blank, clicks pass through the panel to what lies behind it; the second
    // argument keeps the children clickable.
    kitManager.hooks.blankChanged = [this] { setInterceptsMouseClicks(! kitManager.isBlank(), true); };
    kitManager.hooks.promptPills = [this] { makePromptPills(); };
    kitManager.hooks.pillChanged = [this]
    {
        pill.icon = pillIconOf(kitManager.screen().pill.icon);
        pill.primary = kitManager.screen().pill.primary;
        pill.repaint();
    };

    close.onClick = [this]
    {
        kitManager.closeManager();
        showScreen();
    };
    halvek::e2e::tagComponent(close, "dialog.done");
    addChildComponent(close);

    // showScreen() matches tiles to the model's tile states by index alone, so the order made here
    // has to be the model's order. Like the other children, the tiles are added hidden and wait
    // for showScreen().
    for (const auto& kit : h.factoryKits())
    {
        tiles.push_back(std::make_unique<TileView>(*this, kit));
        addChildComponent(*tiles.back());
    }

    change.onClick = [this] { kitManager.changeFolder(); };
    halvek::e2e::tagComponent(change, "kits.change");
    addChildComponent(change);
    addChildComponent(tip);

    pill.outlineStyle = true;
    pill.onClick = [this]
    {
        kitManager.mainAction();
        showScreen();
    };
    halvek::e2e::tagComponent(pill, "kits.main");
    addChildComponent(pill);

    halvek::e2e::tagComponent(*this, "content");
    setWantsKeyboardFocus(true);
    kitPictures();
}

TavuContentPanel::~TavuContentPanel() = default;

bool TavuContentPanel::update()
{
    const bool showing = kitManager.update();
    showScreen();
    return showing;
}

void TavuContentPanel::open()
{
    kitManager.open();
    showScreen();
}

void TavuContentPanel::selectKit(const juce::String& kit)
{
    kitManager.selectKit(kit);
    showScreen();
}

juce::String TavuContentPanel::presentedKit()
{
    return kitManager.presentedKit();
}

void TavuContentPanel::setWelcome(bool next)
{
    if (next == welcome)
        return;
    welcome = next;
    repaint();
}

// Sets contents and visibility but moves nothing: positions change in layout(), which runs on a
// resize, after new prompt pills and when the model's layout hook fires.
void TavuContentPanel::showScreen()
{
    const auto& s = kitManager.screen();
    for (std::size_t i = 0; i < tiles.size() && i < s.tiles.size(); ++i)
    {
        tiles[i]->setState(s.tiles[i]);
        tiles[i]->setVisible(s.tilesVisible);
    }
    close.setVisible(s.closeVisible);
    close.setTooltip(s.closeTooltip);
    change.setVisible(s.changeLinkVisible);
    tip.setVisible(s.pathTipVisible);
    tip.setTooltip(s.pathTip);

    // Compared before the new values go in. Icon and primary are plain fields, so the button
    // doesn't notice a change in them and wouldn't redraw itself.
    const bool restyled = pill.getButtonText() != s.pill.text || pill.icon != pillIconOf(s.pill.icon) ||
                          pill.primary != s.pill.primary || pill.isEnabled() != s.pill.enabled;
    pill.setButtonText(s.pill.text);
    pill.icon = pillIconOf(s.pill.icon);
    pill.primary = s.pill.primary;
    pill.setEnabled(s.pill.enabled);
    pill.setVisible(s.pill.visible);
    if (restyled)
        pill.repaint();
    for (auto& p : prompt)
        p->setVisible(kitManager.mode() == KitManagerModel::promptMode);
}

void TavuContentPanel::makePromptPills()
{
    // A pill's own click may be what makes the pills again ("Back" ends the prompt): the old pills stay alive,
    // hidden and out of the screen, until the message loop has left the click.
    for (auto& p : prompt)
    {
        removeChildComponent(p.get());
        spentPills.push_back(std::move(p));
    }
    prompt.clear();
    // The safe pointer turns null if the panel is deleted before the message loop gets here; the
    // spent pills have then gone with it.
    if (! spentPills.empty())
        juce::MessageManager::callAsync(
            [safe = juce::Component::SafePointer<TavuContentPanel>(this)]
            {
                if (safe != nullptr)
                    safe->spentPills.clear();
            });
    for (const auto& label : kitManager.screen().promptPills)
    {
        auto p = std::make_unique<Pill>(label, 16.0f);
        p->outlineStyle = true;
        // "Back" is recognised by its text, here and in layoutPrompt(), where it also gets the
        // narrower width. A changed label in the model has to be changed in both places.
        p->primary = label != "Back";
        p->onClick = [this, label]
        {
            // Copies: the action may replace this pill and its handler.
            auto& screen = *this;
            const auto action = label;
            screen.kitManager.promptAction(action);
            screen.showScreen();
        };
        halvek::e2e::tagComponent(*p, "kits.popup." + label.toLowerCase());
        addChildComponent(*p);
        prompt.push_back(std::move(p));
    }
    layout();
}

juce::Rectangle<int> TavuContentPanel::contentArea() const
{
    // The card keeps its size where it fits and shrinks, with a margin of 8 pixels, in a smaller window (a kit page
    // 800 pixels wide), so that its close glyph and its pill stay on the screen.
    const auto b = getLocalBounds();
    // A panel of 1200 by 800 gets the full 920 by 487 at x 140, y 122. One of 800 by 500 gets
    // width 784 at x 8, top 8 because (500 - 555) / 2 is negative, and height 484.
    const int width = std::min(cardWidth, std::max(b.getWidth() - 2 * cardMargin, 0));
    const int top = std::max((b.getHeight() - cardCentredAs) / 2, cardMargin);
    const int height = std::min(cardHeight, std::max(b.getHeight() - top - cardMargin, 0));
    return {b.getX() + b.getWidth() / 2 - width / 2, top, width, height};
}

void TavuContentPanel::resized()
{
    layout();
}

void TavuContentPanel::layout()
{
    const int m = kitManager.mode();
    if (m == KitManagerModel::promptMode)
        layoutPrompt();
    else
        layoutCard();
}

void TavuContentPanel::layoutCard()
{
    const auto a = contentArea();
    const int cx = a.getX(), cy = a.getY(), cw = a.getWidth(), ch = a.getHeight();
    close.setBounds(cx + cw - 54, cy + 18, 36, 36);

    // The height is handed out from top to bottom: a step takes what it wants or what is left, and
    // rest never drops below 0. In a full card H is 427, which heading 44, gap 24, tiles 253, gap
    // 18, row 22, gap 18 and pill 48 use up exactly.
    const int innerLeft = cx + 44, W = std::max(cw - 88, 0), H = std::max(ch - 60, 0);
    const int heading = std::min(H, 44);
    int rest = H - heading;
    const int gapAbove = std::min(rest, 24);
    rest -= gapAbove;
    const int tilesTop = cy + 30 + heading + gapAbove;
    // A short card keeps the folder row and the pill below the tiles, whose pictures shrink for them.
    const int belowTiles = 18 + 22 + 18 + 48;
    // The tiles give way first: a card 400 high has rest at 272 here, so they get 272 - 106 = 166
    // while the row and the pill keep their size. Below a card height of 310 the tiles hold 76 as
    // long as rest allows, and the space under them shrinks. Cutting both limits to rest keeps the
    // lower one from passing the upper, which std::clamp requires.
    const int tileHeight = std::clamp(rest - belowTiles, std::min(rest, 76), std::min(rest, 253));
    rest -= tileHeight;

    const int tileWidth = (W - 20) / 2;
    int left = innerLeft;
    // With W at 832 two tiles of 406 and the gap of 20 fill the row; a third tile would get width
    // 0.
    for (auto& t : tiles)
    {
        const int width = std::min(innerLeft + W - left, tileWidth);
        t->setBounds(left, tilesTop, width, tileHeight);
        left += width + std::min(innerLeft + W - (left + width), 20);
    }

    const int gapBelow = std::min(rest, 18);
    rest -= gapBelow;
    const int rowTop = tilesTop + tileHeight + gapBelow;
    const int rowHeight = std::min(rest, 22);
    rest -= rowHeight;
    const int left2 = rest;

    const auto font = folderFont();
    const bool folderMessage = kitManager.message().isNotEmpty() && kitManager.messageSource() == folderSource;
    // A message has no label before it. The -10 cancels the gap added after the label, so that M
    // is the message's width plus the 10 before the link.
    const float g = folderMessage ? -10.0f : panelTextWidth("Download to", font);
    const float j = panelTextWidth(folderMessage ? kitManager.message() : kitManager.screen().folderText, font);
    const int M = juce::roundToInt(g + 10.0f + j + 10.0f);
    const int L = change.preferredWidth();
    // Label, folder text and link are centred as one row, the link at its right end. With W 832, M
    // 230 and L 70 the row starts at innerLeft + 266 and the link at innerLeft + 496. The tip ends
    // 10 before the link, where the folder text ends.
    change.setBounds(innerLeft + W / 2 + (L + M) / 2 - L, rowTop, L, 22);
    tip.setBounds(change.getX() - M - 10, rowTop, M, 22);
    halvek::setVolatileAreas(
        *this, {juce::Rectangle<int>(innerLeft + (W - L - M) / 2, rowTop + (rowHeight - 22) / 2, L + M, 22)});

    // When less than 18 + 48 is left, the pill keeps its height and moves up by half of what is
    // missing: by 24 when left2 is 0.
    const int spare = std::min(left2, 18);
    pill.setBounds(innerLeft + (W - 216) / 2, rowTop + rowHeight + spare + std::min(left2 - spare - 48, 0) / 2, 216,
                   48);
}

int TavuContentPanel::promptCardHeight() const
{
    // Negative progress means that there is no bar. The bar and the gap after it, 6 + 18, make up
    // the 24 between the two heights, and also between the two pill positions in layoutPrompt().
    return kitManager.promptProgress() >= 0.0f ? 414 : 390;
}

void TavuContentPanel::layoutPrompt()
{
    const auto b = getLocalBounds();
    const int cardTop = b.getY() + b.getHeight() / 2 - promptCardHeight() / 2;
    // The pills start 18 below the text line of paintPrompt(), which ends at 224 + 28 + 18 + 22 =
    // 292 without a bar. They end 32 above the card's lower edge.
    const int top = cardTop + (kitManager.promptProgress() >= 0.0f ? 334 : 310);
    int total = 0;
    for (const auto& p : prompt)
        total += (total > 0 ? 14 : 0) + (p->getButtonText() == "Back" ? 120 : 150);
    int left = b.getCentreX() - total / 2;
    for (auto& p : prompt)
    {
        // A pill that would pass the panel's right edge is narrowed, down to 0.
        const int width = std::min(p->getButtonText() == "Back" ? 120 : 150, std::max(b.getRight() - left, 0));
        p->setBounds(left, top, width, 48);
        left += width + 14;
    }
}

bool TavuContentPanel::keyPressed(const juce::KeyPress& key)
{
    if (key.getKeyCode() != juce::KeyPress::escapeKey || key.getModifiers().isAnyModifierKeyDown())
        return false;
    // In other modes the model is left alone, yet Escape still counts as handled and goes no
    // further up the parent components.
    if (kitManager.mode() == KitManagerModel::overlayMode)
        kitManager.closeManager();
    else if (kitManager.mode() == KitManagerModel::promptMode)
        kitManager.goBack();
    showScreen();
    return true;
}

void TavuContentPanel::paintHeading(juce::Graphics& g, juce::Rectangle<int> a)
{
    drawPanelText(g, welcome ? "Welcome to Tavu Drums!" : "Manage Kits",
                  juce::Rectangle<int>(a.getX() + 44, a.getY() + 30, std::max(a.getWidth() - 88, 0), 44).toFloat(),
                  panelFont(31.0f, true), juce::Colour(colours::white), juce::Justification::centred, false);
}

void TavuContentPanel::paintWelcome(juce::Graphics& g)
{
    // Same area and conditions as the heading in paint(), so a heading drawn through here lands
    // exactly on the card's own.
    const int m = kitManager.mode();
    if (isVisible() && (m == KitManagerModel::fullScreenMode || m == KitManagerModel::overlayMode))
        paintHeading(g, contentArea());
}

void TavuContentPanel::paintFolderRow(juce::Graphics& g, juce::Rectangle<int> a)
{
    const auto font = folderFont();
    const auto link = change.getBounds().toFloat();
    const float lx = link.getX(), ly = link.getY(), lh = link.getHeight();
    const auto& message = kitManager.message();
    if (message.isNotEmpty() && kitManager.messageSource() == folderSource)
    {
        const int kind = kitManager.messageKind();
        const juce::Colour colour(kind == KitManagerModel::problemMessage ? colours::dangerLight
                                  : kind == KitManagerModel::goodMessage  ? colours::greenLight
                                                                          : colours::greyLight);
        const int left = juce::roundToInt((float)a.getX() + 44.0f);
        const int width = juce::roundToInt(lx - 10.0f - (float)a.getX() - 44.0f);
        drawPanelText(g, message, juce::Rectangle<int>(left, (int)ly, std::max(width, 0), (int)lh).toFloat(), font,
                      colour, juce::Justification::centredRight, true);
        return;
    }
    const auto& folder = kitManager.screen().folderText;
    const float wf = panelTextWidth(folder, font);
    const float wd = panelTextWidth("Download to", font);
    drawPanelText(g, folder, juce::Rectangle<float>(lx - 10.0f - wf, ly, wf, lh), font, juce::Colour(colours::text),
                  juce::Justification::centredLeft, false);
    drawPanelText(g, "Download to",
                  juce::Rectangle<float>(lx - 10.0f - wf - 10.0f - wd, ly, std::max(wd + 2.0f, 0.0f), lh), font,
                  juce::Colour(colours::greyLight), juce::Justification::centredLeft, false);
}

void TavuContentPanel::paintPrompt(juce::Graphics& g)
{
    const auto b = getLocalBounds();
    const int h = promptCardHeight();
    const juce::Rectangle<int> card(b.getX() + b.getWidth() / 2 - promptWidth / 2, b.getY() + b.getHeight() / 2 - h / 2,
                                    promptWidth, h);
    const auto kit = kitManager.promptKitName();
    g.setColour(juce::Colour(colours::panel));
    g.fillRoundedRectangle(card.toFloat(), 14.0f);
    drawTopRoundedPicture(g, kitPicture(KitPictures::tiles, kit),
                          juce::Rectangle<float>((float)card.getX() + 1.0f, (float)card.getY() + 1.0f, 518.0f, 199.0f),
                          13.0f, 1.0f);
    g.setColour(juce::Colour(colours::border));
    g.drawRoundedRectangle(clampedSize((float)card.getX() + 0.5f, (float)card.getY() + 0.5f, 519.0f, (float)h - 1.0f),
                           14.0f, 1.0f);

    const int left = card.getX() + 36, width = 448;
    int top = card.getY() + 224, rest = h - 224;
    // Takes a strip off the top of what is left and returns its top and the height it got, which
    // is 0 once rest is used up. Without a bar rest starts at 390 - 224 = 166; the strips take 68
    // and leave 98 for the pills and the space around them.
    const auto take = [&rest, &top](int wanted)
    {
        const int got = std::min(rest, wanted);
        const int at = top;
        rest -= got;
        top += got;
        return std::pair<int, int>(at, got);
    };

    const auto titleFont = panelFont(22.0f, true).withExtraKerningFactor(0.12f);
    const auto title = kit.toUpperCase();
    const auto [titleTop, titleHeight] = take(28);
    const float tw = panelTextWidth(title, titleFont) + 4.0f;
    drawPanelText(
        g, title,
        juce::Rectangle<float>((float)left + ((float)width - tw) / 2.0f, (float)titleTop, tw, (float)titleHeight),
        titleFont, juce::Colour(colours::white), juce::Justification::centredLeft, false);
    take(18);

    if (kitManager.promptProgress() >= 0.0f)
    {
        const auto [barTop, barHeight] = take(6);
        // The paused state is kept with the tiles, so the prompt's kit is looked up there by name;
        // without a match the bar is green.
        bool paused = false;
        for (const auto& t : kitManager.screen().tiles)
            if (t.name == kit)
                paused = t.paused;
        drawProgressBar(g, juce::Rectangle<int>(left, barTop, width, barHeight).toFloat(), kitManager.promptProgress(),
                        juce::Colour(paused ? colours::grey : colours::green));
        take(18);
    }
    const auto [textTop, textHeight] = take(22);
    drawPanelText(g, kitManager.promptText(), juce::Rectangle<int>(left, textTop, width, textHeight).toFloat(),
                  panelFont(15.0f, false), juce::Colour(colours::textSoft), juce::Justification::centred, true);
}

void TavuContentPanel::paint(juce::Graphics& g)
{
    const auto b = getLocalBounds();
    if (kitManager.isBlank())
    {
        g.fillAll(juce::Colour(colours::deep));
        return;
    }
    const int m = kitManager.mode();
    if (m == KitManagerModel::fullScreenMode)
        g.fillAll(juce::Colour(colours::deep));
    else if (m == KitManagerModel::overlayMode)
    {
        // In load state 2 the veil lies straight on whatever is behind the panel; in other states
        // the deep fill goes between them.
        if (host.kitLoadState() != 2)
            g.fillAll(juce::Colour(colours::deep));
        g.fillAll(juce::Colour(colours::veil));
    }
    else if (m == KitManagerModel::promptMode)
    {
        g.fillAll(juce::Colour(colours::deep));
        const auto view = kitPicture(KitPictures::views, kitManager.promptKitName());
        // Without a valid picture the deep fill stays as the background under the veil.
        if (view.isValid())
            g.drawImage(view, b.toFloat(),
                        juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination);
        g.fillAll(juce::Colour(colours::veil));
        paintPrompt(g);
        return;
    }
    else
        return;

    const auto a = contentArea();
    g.setColour(juce::Colour(colours::panel));
    g.fillRoundedRectangle(a.toFloat(), 14.0f);
    g.setColour(juce::Colour(colours::panelRaised));
    g.drawRoundedRectangle(clampedSize((float)a.getX() + 0.5f, (float)a.getY() + 0.5f, (float)a.getWidth() - 1.0f,
                                       (float)a.getHeight() - 1.0f),
                           14.0f, 1.0f);
    if (isVisible())
        paintHeading(g, a);
    paintFolderRow(g, a);
}
} // namespace tavu
