/*
 * Lets the user play the kit with mouse and pedal slider, and shows what the processor is doing
 * with its notes. Clicks on the keys pass through the keyboard state to the strip, its listener,
 * which queues notes on the processor; the pedal queues controller values. In the other direction
 * refresh polls: it compares the processor, drum map and plug-in state with the values last seen
 * and updates what differs. Zooming takes that route too, as its buttons just store a setting. The
 * note tables are built before the keys are laid out, since the layout needs the highest mapped
 * note.
 */
#include "ui/KeysStrip.h"

#include "platform/FileNames.h"
#include "processor/DrumProcessor.h"
#include "ui/ComponentProperties.h"

#include <algorithm>
#include <cmath>

namespace halvek::drums
{
namespace
{
// The left panel (pedal, Learn, Invert) and the right panel (drum map, zoom), in strip units.
constexpr int leftPanel = 126;
constexpr int rightPanel = 124;
constexpr int stepperWidth = 18;
// Two rows of 27, set 31 apart, are 31 + 27 = 58 high together: the 58 by which the layouts centre
// the buttons.
constexpr int rowHeight = 27;
constexpr int rowStep = 31;
constexpr double flashMs = 140.0;
constexpr int fewestOctaves = 3;
constexpr int mostOctaves = 10;
constexpr int defaultOctaves = 8;
const juce::Colour separatorColour(0xff2c2f34);
} // namespace

// Note 60 reads C3, matching the middle C octave given to the keyboard; a negative note stands for
// no key and gives dashes.
juce::String keyNoteName(int note)
{
    if (note < 0)
        return "----";
    return juce::MidiMessage::getMidiNoteName(note, true, true, 3);
}

KeysStrip::Keyboard::Keyboard(KeysStrip& s, juce::MidiKeyboardState& keys)
    : juce::MidiKeyboardComponent(keys, horizontalKeyboard), strip(s)
{
}

int KeysStrip::Keyboard::noteAt(juce::Point<float> position)
{
    return getNoteAndVelocityAtPosition(position).note;
}

// The tooltip is built from hoverNote, which also indexes noteLabels, so it has to be a key's note
// or negative for none.
void KeysStrip::Keyboard::mouseMove(const juce::MouseEvent& e)
{
    juce::MidiKeyboardComponent::mouseMove(e);
    strip.hoverNote = noteAt(e.position);
}

void KeysStrip::Keyboard::mouseExit(const juce::MouseEvent& e)
{
    juce::MidiKeyboardComponent::mouseExit(e);
    strip.hoverNote = -1;
}

// A right press stays away from the base class, which would sound the key. Drag and release are
// held back in the same way, as the base class also plays keys that are dragged over.
void KeysStrip::Keyboard::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        // The key is assigned, not played.
        if (const int note = noteAt(e.position); note >= 0)
            strip.showAssignMenu(note);
        return;
    }
    juce::MidiKeyboardComponent::mouseDown(e);
}

void KeysStrip::Keyboard::mouseDrag(const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown())
        juce::MidiKeyboardComponent::mouseDrag(e);
}

void KeysStrip::Keyboard::mouseUp(const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown())
        juce::MidiKeyboardComponent::mouseUp(e);
}

juce::String KeysStrip::Keyboard::getTooltip()
{
    if (strip.hoverNote < 0)
        return {};
    const auto label = platform::shownText(strip.noteLabels[(std::size_t)strip.hoverNote]);
    // A key no trigger is mapped to is named alone.
    if (label.isEmpty())
        return keyNoteName(strip.hoverNote);
    return keyNoteName(strip.hoverNote) + juce::String::fromUTF8(" \xc2\xb7 ") + label;
}

KeysStrip::Pedal::Pedal() : Slider(LinearVertical, NoTextBox) {}

KeysStrip::KeysStrip(DrumProcessor& p) : processor(p)
{
    // Read before any layout, so that the first one already uses the stored zoom rather than
    // waiting for a refresh.
    zoomSeen = processor.pluginState().keysZoom.get();
    markNoControlSurface(pedal);
    keyState.addListener(this);

    keyboard.setOctaveForMiddleC(3);
    keyboard.setAvailableRange(0, 127);
    keyboard.setBlackNoteLengthProportion(0.6f);
    keyboard.setColour(juce::MidiKeyboardComponent::keySeparatorLineColourId, separatorColour);
    keyboard.setScrollButtonsVisible(false);
    keyboard.setWantsKeyboardFocus(false);
    keyboard.setMouseClickGrabsKeyboardFocus(false);
    addAndMakeVisible(keyboard);

    pedal.setRange(0.0, 127.0, 1.0);
    pedal.onValueChange = [this] { onPedalMoved(); };
    addAndMakeVisible(pedal);

    octaveDown.setTooltip("Octave down");
    octaveDown.onClick = [this] { shiftOctaves(-1); };
    octaveUp.setTooltip("Octave up");
    octaveUp.onClick = [this] { shiftOctaves(1); };
    mapButton.onClick = [this] { showMapMenu(); };
    zoomOut.setTooltip("Show more octaves");
    zoomOut.onClick = [this] { changeOctaves(1); };
    zoomIn.setTooltip("Show fewer octaves");
    zoomIn.onClick = [this] { changeOctaves(-1); };
    learnButton.setTooltip("Learn: click, then move your hi-hat pedal.");
    learnButton.onClick = [this] { toggleLearn(); };
    invertButton.setTooltip("Invert: use this if the hi-hat opens when you press the pedal.");
    invertButton.onClick = [this] { toggleInvert(); };

    for (auto* child : std::initializer_list<juce::Component*>{&octaveDown, &octaveUp, &mapButton, &zoomOut, &zoomIn,
                                                               &learnButton, &invertButton})
        addAndMakeVisible(child);
}

KeysStrip::~KeysStrip()
{
    keyState.removeListener(this);
}

// Velocity 0 to 1 becomes 1 to 127: 0.5 gives 64. The floor of 1 matters because a MIDI note-on of
// velocity 0 means note-off.
void KeysStrip::handleNoteOn(juce::MidiKeyboardState*, int, int note, float velocity)
{
    processor.queueNoteOn(note, std::clamp(juce::roundToInt(velocity * 127.0f), 1, 127));
}

void KeysStrip::handleNoteOff(juce::MidiKeyboardState*, int, int note, float)
{
    processor.queueNoteOff(note);
}

int KeysStrip::hihatController() const
{
    auto& maps = processor.kitSurface().drumMaps();
    return maps.hihatCC ? maps.hihatCC() : processor.hihatControllerMirror();
}

// The learning flag is shared with other learn targets, so the pedal's own learn is recognised by
// the target's controller mark as well.
bool KeysStrip::hihatLearning() const
{
    auto& maps = processor.kitSurface().drumMaps();
    return maps.learning.load() && maps.learnTarget.controller;
}

// Queues the slider's value as it stands; the invert setting is not applied here, only in
// pedalPosition.
void KeysStrip::onPedalMoved()
{
    processor.queueController(hihatController(), juce::roundToInt(pedal.getValue()));
    repaint();
}

// Switches on also when something else is being learned, whose target is then replaced. The target
// is written before the flag is stored, so that whoever finds the flag newly raised finds the
// pedal as its target.
void KeysStrip::toggleLearn()
{
    auto& maps = processor.kitSurface().drumMaps();
    const bool on = ! hihatLearning();
    maps.learnTarget = {};
    maps.learnTarget.controller = on;
    // The processor's next tick hands the switch to the audio thread's capture.
    maps.learning.store(on);
}

// Does nothing unless the map offers both hooks. The button's light changes when refresh next
// reads the setting back.
void KeysStrip::toggleInvert()
{
    auto& maps = processor.kitSurface().drumMaps();
    if (maps.invertCC && maps.setInvertCC)
        maps.setInvertCC(! maps.invertCC());
}

// From 0 to 1, turned round when inverted: a slider value of 127 gives 1, or 0 with invert on.
float KeysStrip::pedalPosition() const
{
    const float position = (float)pedal.getValue() / 127.0f;
    return invertOn ? 1.0f - position : position;
}

void KeysStrip::refresh(double now)
{
    nowMs = now;
    auto& state = processor.pluginState();
    auto& maps = processor.kitSurface().drumMaps();
    bool dirty = false;

    const int serial = processor.kits().swapCount();
    const auto mapText = state.noteMap.get();
    // While pageHook returns true a kit swap is left pending: its serial is not recorded, so a
    // later refresh still sees the difference. A changed note map rebuilds at once and takes any
    // pending swap with it.
    if ((serial != kitSerialSeen && (! pageHook || ! pageHook())) || mapText != noteMapSeen)
    {
        kitSerialSeen = serial;
        noteMapSeen = mapText;
        rebuildNoteTables();
    }

    if (const int controller = hihatController(); controller != hihatCCSeen)
    {
        hihatCCSeen = controller;
        pedal.setTooltip("Hi-Hat Pedal position. Drag to try different openings.");
        dirty = true;
    }
    if (const bool icons = state.keyIcons.get(); icons != keyIconsOn)
    {
        keyIconsOn = icons;
        dirty = true;
    }
    // The slider follows the controller value except under the user's hand. It is set without
    // notification, since onPedalMoved would otherwise queue the received value again.
    if (const int value = processor.blockRenderer().controllerValue.load(); value != pedalValueSeen)
    {
        pedalValueSeen = value;
        if (! pedal.isMouseButtonDown())
            pedal.setValue(value, juce::dontSendNotification);
        dirty = true;
    }
    if (maps.invertCC)
        if (const bool inverted = maps.invertCC(); inverted != invertOn)
        {
            invertOn = inverted;
            dirty = true;
        }
    // Lit for the first half of each 500 ms: at 1200 ms the remainder is 200 and the light is on,
    // at 1300 ms it is 300 and off.
    const bool blink = hihatLearning() && std::fmod(nowMs, 500.0) < 250.0;
    dirty = dirty || blink != learnBlink;
    learnBlink = blink;

    // A count that differs from the last one seen means the note was played in between. A hit seen
    // at 1000 ms flashes until 1140, and the first refresh from then on clears it; another hit
    // restarts the time.
    for (std::size_t n = 0; n < 128; ++n)
    {
        const int count = processor.playedCount((int)n);
        if (count == noteHitsSeen[n])
        {
            if (flashUntil[n] > 0.0 && nowMs >= flashUntil[n])
            {
                flashUntil[n] = 0.0;
                dirty = true;
            }
            continue;
        }
        noteHitsSeen[n] = count;
        // The first refresh only records the counts, so notes played before it do not all flash at
        // once.
        if (primed)
        {
            flashUntil[n] = nowMs + flashMs;
            dirty = true;
        }
    }
    primed = true;

    const auto name = maps.currentKind() ? maps.currentName() : DrumMaps::mapDisplayName(maps.currentName());
    const auto tip = "Drum map: " + (name.isNotEmpty() ? name : juce::String("Default"));
    if (mapButton.getTooltip() != tip)
        mapButton.setTooltip(tip);

    zoomOut.setEnabled(octavesShown < mostOctaves);
    zoomIn.setEnabled(octavesShown > fewestOctaves);

    // The zoom buttons and any other change of the setting arrive here, so the layout has one
    // trigger for both.
    if (const int zoom = state.keysZoom.get(); zoom != zoomSeen)
    {
        zoomSeen = zoom;
        layoutKeys();
    }

    for (auto [button, on] : {std::pair{&learnButton, learnBlink}, std::pair{&invertButton, invertOn}})
        if (button->lit != on)
        {
            button->lit = on;
            button->repaint();
        }

    if (dirty)
        repaint();
}

// Labels start empty, and an empty label is what marks a key as unmapped for the tooltip and the
// layout. The kinds must not outnumber noteGlyph's entries, as the copy does not check.
void KeysStrip::rebuildNoteTables()
{
    for (auto& label : noteLabels)
        label.clear();
    noteColourClass = processor.keyLights().keyLightColours();
    const auto kinds = processor.noteKinds();
    std::copy(kinds.begin(), kinds.end(), noteGlyph.begin());

    const auto targets = processor.kitSurface().assignTargets();
    for (const auto& row : processor.kitSurface().drumMaps().pieceNotes())
    {
        const auto target = std::find_if(targets.begin(), targets.end(),
                                         [&row](const AssignTarget& t) { return t.triggerId == row.triggerId; });
        if (target == targets.end())
            continue;
        // When several rows share a note, the first one with a name keeps it. Notes outside 0 to
        // 127 have no key and are passed over.
        for (const int note : row.notes)
            if (note >= 0 && note < 128 && noteLabels[(std::size_t)note].empty())
                noteLabels[(std::size_t)note] = target->triggerName;
    }
    // Must follow the labels, from which the layout finds the top mapped note.
    layoutKeys();
    repaint();
}

void KeysStrip::resized()
{
    const auto bounds = getLocalBounds();
    const int x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    const int left = std::min(w, leftPanel);
    const int pedalWidth = std::min(left, 24);
    pedal.setBounds(x + left - pedalWidth, y + 8, std::max(pedalWidth - 8, 0), std::max(h - 16, 0));

    // At full width this is 126 - 24 - 46 - 4 = 52, so the buttons span 46 to 98 and the pedal
    // starts at 102. The nested limits keep a narrow strip from giving negative widths.
    const int buttonWidth = std::max(std::max(left - pedalWidth - 46, 0) - 4, 0);
    const int top = y + (h - 58) / 2;
    learnButton.setBounds(x + 46, top, buttonWidth, rowHeight);
    invertButton.setBounds(x + 46, top + rowStep, buttonWidth, rowHeight);
    layoutKeys();
}

// The lowest note the view may start at. Eight octaves normally end below note 120 and start at 24
// at most; with a key mapped at 120 or above the end moves to 132 and the start to 36.
int KeysStrip::highestStart(int octaves) const
{
    const int top = topMappedNote >= 120 ? 132 : 120;
    return std::max(top - 12 * octaves, 0);
}

void KeysStrip::layoutKeys()
{
    // Stands when no key is mapped; otherwise the search from the top replaces it.
    topMappedNote = 81;
    for (int n = 127; n >= 0; --n)
        if (! noteLabels[(std::size_t)n].empty())
        {
            topMappedNote = n;
            break;
        }

    const auto bounds = getLocalBounds();
    const int x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    const int band = std::max(std::max(w - leftPanel, 0) - rightPanel, 0);
    // Too narrow for a keyboard: the previous layout stays.
    if (band - 2 * stepperWidth < 1)
        return;

    const int octaves = zoomSeen < 1 ? defaultOctaves : std::clamp(zoomSeen, fewestOctaves, mostOctaves);
    // Seven white keys an octave fill the space between the steppers: a strip 1000 wide leaves a
    // band of 750, less 36 is 714, and eight octaves give 714 / 56 = 12.75.
    const float keyWidth = (float)(band - 2 * stepperWidth) / (float)(7 * octaves);
    const int highest = highestStart(octaves);
    if (octavesShown == 0)
        lowestNote = 0;
    else if (octaves != octavesShown)
        // Zooming keeps the view centred: two octaves more start one octave lower.
        lowestNote = std::clamp(lowestNote + ((octavesShown - octaves) / 2) * 12, 0, highest);
    // Stored after the comparison with the old count and before shiftOctaves, which works out the
    // range from it.
    octavesShown = octaves;

    const int right = x + leftPanel + band + 8;
    const int rightWidth = std::max(std::max(std::max(w - leftPanel - band, 0) - 16, 0) - 12, 0);
    // Comes level with the left panel's buttons: at a height of 90 both start 16 down.
    const int top = y + (std::max(h - 12, 0) - 58) / 2 + 6;
    mapButton.setBounds(right, top, rightWidth, rowHeight);
    // The second row shares out 96: 22 for the glyph, 4 of gap, 33 for zoom out, 4 of gap and the
    // remaining 33 for zoom in.
    const int glyphWidth = std::min(rightWidth, 22);
    zoomGlyphArea = {right, top + rowStep, glyphWidth, rowHeight};
    int rest = rightWidth - glyphWidth;
    int at = right + glyphWidth;
    const int gap1 = std::min(rest, 4);
    rest -= gap1;
    at += gap1;
    const int outWidth = std::min(rest, (rest - 4) / 2);
    zoomOut.setBounds(at, top + rowStep, outWidth, rowHeight);
    rest -= outWidth;
    at += outWidth;
    const int gap2 = std::min(rest, 4);
    rest -= gap2;
    at += gap2;
    zoomIn.setBounds(at, top + rowStep, rest, rowHeight);

    const int keysTop = y + 1;
    const int keysHeight = std::max(h - 2, 0);
    octaveDown.setBounds(x + leftPanel, keysTop, std::min(band, stepperWidth), keysHeight);
    const int upWidth = std::min(band - stepperWidth, stepperWidth);
    octaveUp.setBounds(x + leftPanel + band - upWidth, keysTop, upWidth, keysHeight);
    keyboard.setBounds(x + leftPanel + stepperWidth, keysTop, band - 2 * stepperWidth, keysHeight);

    keyboard.setKeyWidth(keyWidth);
    // A shift of zero moves nothing by itself but brings the start within the new limits and
    // applies the range and button states.
    shiftOctaves(0);
}

// Has no effect until a first layout has set the octave count. Beyond either end the start stops
// at the limit: with a highest start of 24, going up from 24 stays there.
void KeysStrip::shiftOctaves(int octaves)
{
    if (octavesShown < 1)
        return;
    const int highest = highestStart(octavesShown);
    const int wanted = lowestNote + 12 * octaves;
    lowestNote = wanted < 0 ? 0 : std::min(wanted, highest);
    // The range is set first because the keyboard keeps its lowest visible key inside it. Its end
    // is cut at 127: a start of 36 with eight octaves would reach 131.
    keyboard.setAvailableRange(lowestNote, std::min(lowestNote + 12 * octavesShown - 1, 127));
    keyboard.setLowestVisibleKey(lowestNote);
    octaveDown.setEnabled(lowestNote > 0);
    // Enabled only if another step up would move the view, which at the highest start it would
    // not.
    octaveUp.setEnabled(lowestNote != std::min(lowestNote + 12, highest));
}

// Only stores the new count, within 3 to 10; the keys change when refresh notices the setting.
void KeysStrip::changeOctaves(int delta)
{
    const int octaves = std::clamp(octavesShown + delta, fewestOctaves, mostOctaves);
    auto& zoom = processor.pluginState().keysZoom;
    if (octaves != zoom.get())
        zoom.set(octaves);
}
} // namespace halvek::drums
