/*
 * Builds the product's top bar, connects its controls to the preset controller and the hooks, and
 * keeps what it shows in step with the processor. refreshStatus polls the meter, kit, busy state,
 * preset, news and fader, compares each with what was shown last, and repaints only the parts that
 * differ. resized runs layOut one to three times; the rectangles it stores are what paint draws
 * into. Kit clicks leave through onKitChosen, while preset steps go straight to the preset
 * functions.
 */
#include "product/TavuHeader.h"

#include "processor/DrumProcessor.h"
#include "settings/SettingsMenu.h"
#include "ui/PopupMenus.h"
#include "ui/TestHooks.h"
#include "ui/Typefaces.h"

#include <algorithm>
#include <cmath>

namespace tavu
{
namespace
{
using namespace headerColours;

constexpr double clipLampMs = 1500.0;
constexpr float meterDecaySeconds = 0.3f;
const juce::String wordmark = "TAVU DRUMS";

juce::Font wordmarkFont()
{
    return halvek::trackedFont(halvek::semiboldTypeface(), 25.0f, wordmarkTracking());
}

juce::String identityOf(const halvek::SlotPreset& record)
{
    // The prefix keeps a user preset and a factory preset with the same path apart: "user:Rock"
    // and "factory:Rock" are two identities.
    return (record.kind == halvek::PresetId::user ? "user:" : "factory:") + record.path;
}
} // namespace

const juce::String TavuHeader::masterWord = "MASTER";

const juce::StringArray& headerKitNames()
{
    // The order matters: the constructor pairs these names by index with kitButtons, and layOut
    // places index 0 on the left.
    static const juce::StringArray names{"DorvGrande", "DorvGroove"};
    return names;
}

TavuHeader::TavuHeader(halvek::drums::DrumProcessor& p) : processor(p), controller(p.presetManager())
{
    fader.setTooltip("Master volume. The meter lights red when the output clips.");
    fader.setDoubleClickReturnValue(true, 0.0);
    fader.follower = &meter;

    halvek::drums::SettingsMenu::attach(*this, processor);
    menu.setTooltip("Menu: Manage Kits, Settings and About");
    menu.onClick = [this] { showSettingsMenu(); };

    auto& renderer = processor.blockRenderer();
    meter.decaySeconds = meterDecaySeconds;
    meter.holdEnabled = false;
    meter.clipLevel = 1.0f;
    // Clipping is latched in the meter until refreshStatus sees it, clears it and turns it into
    // the timed lamp.
    meter.clipLatched = true;
    // The meter is given addresses inside the renderer, one for each of the two rows of peaks.
    meter.bind({&renderer.peaks[0][0], &renderer.peaks[1][0]});

    for (int i = 0; i < 2; ++i)
    {
        const auto name = headerKitNames()[i];
        auto button = std::make_unique<KitButton>(name);
        // The button's name stays the full "DorvGrande", which refreshStatus compares with the
        // current kit; only the caption is cut, to "Grande".
        button->setButtonText(name.startsWith("Dorv") ? name.substring(4) : name);
        button->setTooltip("Load " + name);
        button->onClick = [this, name]
        {
            if (onKitChosen)
                onKitChosen(name);
        };
        halvek::e2e::tagComponent(*button, "header.kit." + name.toLowerCase());
        addAndMakeVisible(*button);
        kitButtons[(size_t)i] = std::move(button);
    }

    halvek::drums::useKitFolders(controller, [this] { return processor.kitSurface().loadedKitName(); });
    preset.onClick = [this] { halvek::drums::showKitPresetMenu(processor, controller, preset); };
    halvek::e2e::tagComponent(preset, "header.preset");
    previous.setTooltip(previous.getName());
    next.setTooltip(next.getName());
    previous.onClick = [this] { halvek::drums::stepPreset(processor, controller, -1); };
    next.onClick = [this] { halvek::drums::stepPreset(processor, controller, 1); };
    halvek::e2e::tagComponent(previous, "header.preset.prev");
    halvek::e2e::tagComponent(next, "header.preset.next");
    halvek::e2e::tagComponent(fader, "header.master");
    halvek::e2e::tagComponent(menu, "header.settings");
    // Later children lie in front. The step buttons must follow the preset button, because layOut
    // puts them on top of its two ends.
    for (juce::Component* c : std::initializer_list<juce::Component*>{&preset, &previous, &next, &fader, &menu})
        addAndMakeVisible(*c);

    lastPresetIdentity = activeIdentity();
    // A time of 0 counts as no earlier refresh, so the first timed refresh after it lets no level
    // fall.
    refreshStatus(0.0);
}

TavuHeader::~TavuHeader()
{
    // The meter is declared after the fader and so is destroyed before it. Clearing the pointer
    // here keeps the fader from holding the address of a meter that is gone.
    fader.follower = nullptr;
}

juce::String TavuHeader::activeIdentity() const
{
    const auto& manager = processor.presetManager();
    return identityOf(manager.slotPreset(manager.presetState().activeSlot()));
}

juce::String TavuHeader::shortName(const juce::String& name, int kind) const
{
    if (! name.contains(" - "))
        return name;
    // Only the first " - " splits the name: "Grande - Rock - Dry" becomes "Rock - Dry". User
    // presets keep their full name.
    return processor.presetAccess().shortFactoryNames && kind == halvek::PresetId::factory
               ? name.fromFirstOccurrenceOf(" - ", false, false).trim()
               : name;
}

// Two cases are told apart by the record's origin. A chosen preset uses the controller's text with
// its name shortened; a default one is looked up for the kit from defaultPresetKit, as long as no
// kit is loaded.
juce::String TavuHeader::presetBarText()
{
    const auto base = controller.buttonText();
    auto& manager = processor.presetManager();
    const auto& record = manager.slotPreset(manager.presetState().activeSlot());
    if (record.origin != halvek::SlotPreset::byDefault)
    {
        if (! record.name.contains(" - "))
            return base;
        const auto name = shortName(record.name, record.kind);
        // Only the name inside the controller's text is replaced, so whatever else that text holds
        // stays.
        return name == record.name ? base : base.replace(record.name, name);
    }
    if (processor.kits().loadedKit() != nullptr || ! defaultPresetKit)
        return base;
    const auto kit = defaultPresetKit();
    // refreshStatus asks for this text on every call, so the library is searched only when the
    // kit's name changes. The old text is cleared first; without a match the controller's text is
    // shown instead of the previous kit's preset.
    if (kit != cachedDefaultKit)
    {
        cachedDefaultKit = kit;
        cachedDefaultText = {};
        const auto list = manager.presetLibrary().list();
        const auto def =
            halvek::drums::defaultPresetFor(list, processor.presetAccess(), halvek::drums::kitFolderName(kit));
        for (const auto& entry : list)
            if (entry.kind == def.kind && entry.path == def.path)
                cachedDefaultText = shortName(entry.name, entry.kind);
    }
    return cachedDefaultText.isNotEmpty() ? cachedDefaultText : base;
}

void TavuHeader::refreshStatus(double nowMs)
{
    // The meter: the peaks since the last refresh, the levels falling with the time that passed.
    const double lastMs = meter.lastMs();
    // A clock that steps back counts as no time passed. For 33 ms the factor below is exp(-0.033 /
    // 0.3), about 0.90; after 300 ms it is about 0.37.
    const double elapsed = lastMs > 0.0 ? std::max(0.0, (nowMs - lastMs) / 1000.0) : 0.0;
    meter.setLastMs(nowMs);
    const float decay = meter.decaySeconds > 0.0f ? (float)std::exp(-elapsed / (double)meter.decaySeconds) : 0.0f;
    meter.takePeaks(decay, (float)elapsed, true);
    auto widths = fader.meterWidths();
    // Rounding to quarter pixels saves repaints for changes too small to see: 50.1 becomes 50.0,
    // and 50.2 becomes 50.25.
    for (auto& w : widths)
        w = std::round(w * 4.0f) / 4.0f;
    bool repaintFader = false;
    if (widths != fader.shownWidths)
    {
        fader.shownWidths = widths;
        repaintFader = true;
    }

    if (std::any_of(meter.clipped.begin(), meter.clipped.end(), [](std::uint8_t f) { return f != 0; }))
    {
        // The latch is cleared so that the next clip is noticed as a new one. Each clip restarts
        // the lamp: one at 10,000 ms keeps it lit until 11,500 ms.
        meter.clearHeld();
        clipUntil = nowMs + clipLampMs;
    }
    if (const bool lamp = nowMs < clipUntil; lamp != lampOn)
    {
        lampOn = lamp;
        fader.lampOn = lamp;
        repaintFader = true;
    }
    if (repaintFader)
        fader.repaint();

    const auto kit = currentKitName ? currentKitName() : processor.kitSurface().loadedKitName();
    const bool busy = isBusy ? isBusy() : false;
    for (auto& button : kitButtons)
    {
        if (const bool selected = button->getName() == kit; selected != button->selected)
        {
            button->selected = selected;
            button->repaint();
        }
        if (button->isEnabled() != ! busy)
        {
            // A disabled button loses its tooltip, and its name rebuilds it later. Acting only on
            // a change avoids setting both on every refresh.
            button->setEnabled(! busy);
            button->setTooltip(busy ? juce::String() : "Load " + button->getName());
        }
    }
    if (preset.isEnabled() != ! busy)
        preset.setEnabled(! busy);
    for (auto* step : {&previous, &next})
        if (step->isEnabled() != ! busy)
        {
            step->setEnabled(! busy);
            step->setTooltip(busy ? juce::String() : step->getName());
        }

    if (const auto text = presetBarText(); text != preset.shownText)
    {
        // The new text has to be stored first, since updatePresetTooltip measures shownText.
        preset.shownText = text;
        updatePresetTooltip();
        preset.repaint();
    }

    // The identity is compared rather than the text, because two presets can share a name. It is
    // stored before the hook runs, so a refresh made from within the hook does not report the same
    // change again.
    if (const auto identity = activeIdentity(); identity != lastPresetIdentity)
    {
        lastPresetIdentity = identity;
        if (onPresetChanged)
            onPresetChanged();
    }

    if (const bool dot = badge ? badge() : processor.hasUnseenNews(); dot != menu.badge)
    {
        menu.badge = dot;
        menu.repaint();
    }

    const double value = fader.getValue();
    const auto text = value <= fader.getMinimum() + 0.01 ? juce::String("-inf") : juce::String(value, 1) + " dB";
    // A press sets the latch, and it holds while the pointer stays over the fader, so the value
    // remains readable after release. A drag that leaves the fader still shows the value through
    // the button state, and a release out there brings the word back.
    pressLatch = fader.isMouseOver(true) && (pressLatch || fader.isMouseButtonDown());
    const bool show = fader.isMouseButtonDown() || pressLatch;
    if (text != labelText || show != showValue)
    {
        labelText = text;
        showValue = show;
        repaint(labelBounds);
    }
}

void TavuHeader::showSettingsMenu()
{
    if (beforeSettingsMenu)
        beforeSettingsMenu();
    // The product's header leaves the folders out: its kits live where the product puts them.
    if (settingsMenu)
        settingsMenu(menu, false);
}

void TavuHeader::resized()
{
    // A narrow kit page (800 design pixels) leaves the preset bar too little room for a name: the wordmark gives
    // way first, then the master fader shortens.
    layOut(true, 0);
    // The width read here is the result of the layOut call just before it, so the passes depend on
    // their order.
    if (preset.getWidth() >= narrowestPreset)
        return;
    layOut(false, 0);
    // Each pixel cut from the fader goes to the preset bar. At 215 px the cut is 25; at 180 px the
    // missing 60 are capped at 42, which leaves the fader 60 px.
    if (preset.getWidth() < narrowestPreset)
        layOut(false, std::min(narrowestPreset - preset.getWidth(), longestFaderCut));
}

void TavuHeader::layOut(bool withWordmark, int faderCut)
{
    const auto bounds = getLocalBounds();
    const int y = bounds.getY(), h = bounds.getHeight();
    auto area = bounds;
    // Both helpers cut a strip from "area" and never take more than is left. The order of the
    // calls decides who gets space in a tight bar; the preset bar receives the remainder.
    const auto takeLeft = [&area](int width) { return area.removeFromLeft(std::clamp(width, 0, area.getWidth())); };
    const auto takeRight = [&area](int width) { return area.removeFromRight(std::clamp(width, 0, area.getWidth())); };
    takeLeft(16);
    takeRight(16);

    const auto mark = logoMark().getBounds();
    // The width follows the mark's proportions at a height of 34.6 px: a mark of 50 by 100 gets 17
    // px.
    logoBounds = takeLeft(juce::roundToInt(mark.getWidth() * 34.6f / mark.getHeight()));
    takeLeft(16);
    if (withWordmark)
    {
        wordmarkBounds = takeLeft((int)std::ceil(wordmarkFont().getStringWidthFloat(wordmark)));
        takeLeft(20);
    }
    else
    {
        wordmarkBounds = {area.getX(), y, 0, h};
        takeLeft(4);
    }
    const auto menuStrip = takeRight(44);
    menu.setBounds(menuStrip.getX() + (menuStrip.getWidth() - 44) / 2, y + (h - 44) / 2, 44, 44);
    takeRight(16);

    float widest = 0.0f;
    for (auto& button : kitButtons)
        widest = std::max(widest, kitButtonFont().getStringWidthFloat(button->getButtonText().toUpperCase()));
    // Both kit buttons get the width of the wider caption plus 36. A caption of 60.2 px gives k =
    // 97, a pair of 197 with its 3 px gap, and a box of 205 with 4 px at either side.
    const int k = (int)std::ceil(widest) + 36;
    const int pair = 2 * k + 3;
    const auto boxStrip = takeLeft(2 * k + 11);
    kitBox = {boxStrip.getX(), y + (h - 44) / 2, boxStrip.getWidth(), 44};
    const int firstX = kitBox.getX() + 4 + (std::max(0, kitBox.getWidth() - 8) - pair) / 2;
    const int firstW = std::min(k, pair);
    kitButtons[0]->setBounds(firstX, kitBox.getY() + 4, firstW, 36);
    const int gap = std::min(3, pair - firstW);
    kitButtons[1]->setBounds(firstX + firstW + gap, kitBox.getY() + 4, std::min(k, pair - firstW - gap), 36);

    // The 168 px are 58 for the label, 8 of gap and 102 for the fader. The cut is taken from strip
    // and fader alike, so the label keeps its size.
    const auto master = takeRight(168 - faderCut);
    labelBounds = {master.getX(), kitBox.getY() + 4, 58, 36};
    fader.setBounds(master.getX() + 66, kitBox.getY() + 11, 102 - faderCut, 22);
    dividerX = takeRight(16).getX();

    const int p = area.getWidth() - 44;
    const int presetX = area.getX() + 22 + std::max(0, -p) / 2;
    const int presetW = std::max(0, p);
    preset.setBounds(presetX, kitBox.getY() + 4, presetW, 36);
    previous.setBounds(presetX, kitBox.getY() + 4, 30, 36);
    next.setBounds(presetX + presetW - 30, kitBox.getY() + 4, 30, 36);
    updatePresetTooltip();
}

void TavuHeader::updatePresetTooltip()
{
    const auto& text = preset.shownText;
    // The 60 px are the two step buttons that cover the ends of the preset button.
    const bool tooWide = (float)(preset.getWidth() - 60) < presetFont().getStringWidthFloat(text);
    preset.setTooltip(tooWide ? text : juce::String());
}

void TavuHeader::paint(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setGradientFill(
        juce::ColourGradient::vertical(juce::Colour(0xff2b2c31), 0.0f, juce::Colour(0xff1f2024), (float)h));
    g.fillAll();
    g.setColour(juce::Colours::black);
    g.fillRect(0, h - 1, w, 1);
    paintLogo(g);

    const juce::Rectangle<float> box((float)kitBox.getX() + 0.5f, (float)kitBox.getY() + 0.5f,
                                     (float)std::max(0, kitBox.getWidth() - 1),
                                     (float)std::max(0, kitBox.getHeight() - 1));
    // The namespace is spelled out because the member kitBox would hide the colour of the same
    // name.
    g.setColour(juce::Colour(headerColours::kitBox));
    g.fillRoundedRectangle(box, 5.0f);
    g.setColour(juce::Colour(outline));
    g.drawRoundedRectangle(box, 5.0f, 1.0f);

    g.setColour(juce::Colours::black.withAlpha(0.6f));
    g.fillRect(dividerX - 1, (h - 44) / 2, 1, 44);
    g.setColour(juce::Colours::white.withAlpha(0.07f));
    g.fillRect(dividerX, (h - 44) / 2, 1, 44);

    g.setColour(juce::Colour(light));
    // The word is drawn with letter spacing and the value without it; refreshStatus repaints
    // labelBounds when it switches between them.
    g.setFont(halvek::trackedFont(halvek::mediumTypeface(), 12.0f, showValue ? 0.0f : 1.0f));
    g.drawText(showValue ? labelText : masterWord, labelBounds, juce::Justification::centredLeft, false);
}

void TavuHeader::paintLogo(juce::Graphics& g)
{
    const juce::Rectangle<float> markArea((float)logoBounds.getX(), 11.0f, (float)logoBounds.getWidth(), 34.6f);
    g.setColour(juce::Colour(accent));
    g.fillPath(logoMark(), logoMark().getTransformToScaleToFit(markArea, true));
    g.setColour(juce::Colour(bright));
    g.setFont(wordmarkFont());
    g.drawText(wordmark, wordmarkBounds, juce::Justification::centredLeft, false);
}
} // namespace tavu
