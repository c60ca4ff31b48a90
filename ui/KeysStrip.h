#pragma once

#include "ui/Menu.h"
#include "ui/Slider.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace halvek::drums
{
class DrumProcessor;
struct AssignTarget;
struct PieceRow;

// Puts edges on whole device pixels for one component drawn into one graphics context.
struct PixelSnap
{
    PixelSnap(juce::Component& component, juce::Graphics& g);
    // offset and scale: where the component's origin lies and how long its unit is in top-level coordinates;
    // physicalScale: the graphics context's physical pixels per top-level unit.
    PixelSnap(float offset, float scale, float physicalScale);

    float snap(float x) const;

    float offset = 0.0f;
    float scale = 1.0f;
    float deviceScale = 1.0f;
    // The width of one unit rounded to whole device pixels, in component units.
    float onePixel = 1.0f;
};

// One row of the assign menu: a trigger, its label and the notes of its two slots (-1 empty).
struct AssignRow
{
    std::string id;
    std::string label;
    std::array<int, 2> notes{-1, -1};
};

// The triggers of one kit piece in the assign menu.
struct AssignGroup
{
    std::string name;
    std::vector<AssignRow> rows;
};

// The assign menu's groups: one per kit piece with triggers, in piece order; triggers of no piece join the first
// hi-hat piece, else form a last group "Hi-Hat".
std::vector<AssignGroup> groupAssignTargets(const std::vector<PieceRow>& pieces,
                                            const std::vector<AssignTarget>& targets,
                                            const std::function<std::array<int, 2>(const std::string&)>& notesOf);

// A note's name with sharps and its octave, middle C (60) being "C3"; "----" for a note below 0.
juce::String keyNoteName(int note);

// The on-screen keyboard band under the kit page: keys coloured by the piece they play, with glyphs for chokes
// and the hi-hat pedal, lit for 140 ms after every note the processor plays; clicking a key plays it, a right-click
// assigns it to a trigger; the drum map menu, the hi-hat pedal position with its learn and invert buttons, and
// octave scrolling and zoom (3 to 10 octaves). The editor's timer drives refresh, which polls the processor.
// Message thread only; the processor outlives it.
class KeysStrip : public juce::Component, private juce::MidiKeyboardState::Listener
{
public:
    class Keyboard : public juce::MidiKeyboardComponent, public juce::TooltipClient
    {
    public:
        Keyboard(KeysStrip& strip, juce::MidiKeyboardState& keys);

        void mouseMove(const juce::MouseEvent&) override;
        void mouseExit(const juce::MouseEvent&) override;
        void mouseDown(const juce::MouseEvent&) override;
        void mouseDrag(const juce::MouseEvent&) override;
        void mouseUp(const juce::MouseEvent&) override;
        void drawWhiteNote(int note, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver,
                           juce::Colour lineColour, juce::Colour textColour) override;
        void drawBlackNote(int note, juce::Graphics&, juce::Rectangle<float> area, bool isDown, bool isOver,
                           juce::Colour noteFillColour) override;
        juce::String getTooltip() override;

        // The choke (1, 2) or hi-hat pedal (3) glyph of a key in the box; nothing for 0 or with key icons off.
        void drawGlyph(juce::Graphics&, int kind, juce::Colour colour, juce::Rectangle<float> box);
        // The note under a point of the keyboard; -1 over no key.
        int noteAt(juce::Point<float> position);

    private:
        KeysStrip& strip;
    };

    class Pedal : public Slider
    {
    public:
        Pedal();
        void paint(juce::Graphics&) override;
    };

    class Pill : public juce::Button
    {
    public:
        explicit Pill(const juce::String& caption) : juce::Button(caption) {}
        void paintButton(juce::Graphics&, bool over, bool down) override;
        bool lit = false;
    };

    class Stepper : public juce::Button
    {
    public:
        explicit Stepper(bool isUp) : juce::Button(isUp ? "up" : "down"), up(isUp) {}
        void paintButton(juce::Graphics&, bool over, bool down) override;
        bool up = false;
    };

    class Choice : public juce::Button
    {
    public:
        explicit Choice(const juce::String& caption) : juce::Button(caption), text(caption) {}
        void paintButton(juce::Graphics&, bool over, bool down) override;
        juce::String text;
    };

    explicit KeysStrip(DrumProcessor& processor);
    ~KeysStrip() override;

    // While it answers true, a kit change alone does not rebuild the key tables (the kit's page still loads).
    std::function<bool()> pageHook;

    // The poll of every editor tick while the strip shows, at the editor's time in milliseconds.
    void refresh(double nowMs);
    // Scrolls by whole octaves, within the notes that can be shown.
    void shiftOctaves(int octaves);
    // Asks for delta octaves more (or fewer) in the "keysZoom" setting; the next refresh lays the keys out.
    void changeOctaves(int delta);
    // The pedal's position 0..1 as drawn: its value / 127, mirrored while the map inverts the controller.
    float pedalPosition() const;
    // The menus as they would open now: assigning a note to a trigger's slot, and choosing the drum map. Each row
    // carries its own action.
    using ActionMenu = Menu<std::function<void()>>;
    ActionMenu assignMenu(int note);
    ActionMenu mapMenu();
    // The 16 x 26 hi-hat glyph centred in box; position 0..1 raises the top cymbal by up to 3 units.
    static juce::Path pedalGlyph(juce::Rectangle<float> box, float position);

    void paint(juce::Graphics&) override;
    void resized() override;

    // The parts and what they show, for the editor and for tests.
    Keyboard& keys() { return keyboard; }
    Pedal& pedalControl() { return pedal; }
    Stepper& downButton() { return octaveDown; }
    Stepper& upButton() { return octaveUp; }
    Pill& learnControl() { return learnButton; }
    Pill& invertControl() { return invertButton; }
    Choice& mapControl() { return mapButton; }
    Pill& zoomOutButton() { return zoomOut; }
    Pill& zoomInButton() { return zoomIn; }
    int lowestVisibleNote() const { return lowestNote; }
    int octaves() const { return octavesShown; }
    bool isLit(int note) const { return flashUntil[(std::size_t)note] > nowMs; }
    bool learnLit() const { return learnBlink; }
    const std::string& labelOf(int note) const { return noteLabels[(std::size_t)note]; }
    int colourClassOf(int note) const { return noteColourClass[(std::size_t)note]; }
    int glyphOf(int note) const { return noteGlyph[(std::size_t)note]; }
    int hoveredNote() const { return hoverNote; }

private:
    friend class Keyboard;

    void handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float velocity) override;

    void showAssignMenu(int note);
    void showMapMenu();
    void rebuildNoteTables();
    void layoutKeys();
    void onPedalMoved();
    void toggleLearn();
    void toggleInvert();
    bool hihatLearning() const;
    int hihatController() const;
    // The highest note the lowest visible key may be for n octaves.
    int highestStart(int octaves) const;

    DrumProcessor& processor;
    juce::MidiKeyboardState keyState;
    Keyboard keyboard{*this, keyState};
    Pedal pedal;
    Stepper octaveDown{false}, octaveUp{true};
    Pill learnButton{"Learn"}, invertButton{"Invert"};
    Choice mapButton{"Drum map"};
    Pill zoomOut{"-"}, zoomIn{"+"};
    juce::Rectangle<int> zoomGlyphArea;
    std::array<std::string, 128> noteLabels;
    std::array<std::uint8_t, 128> noteColourClass{};
    std::array<std::int32_t, 128> noteGlyph{};
    std::array<std::int32_t, 128> noteHitsSeen{};
    std::array<double, 128> flashUntil{};
    double nowMs = 0.0;
    std::int32_t kitSerialSeen = -1;
    std::int32_t hoverNote = -1;
    std::int32_t hihatCCSeen = -1;
    std::int32_t pedalValueSeen = -1;
    bool learnBlink = false;
    bool invertOn = false;
    bool keyIconsOn = false;
    bool primed = false;
    std::int32_t lowestNote = 36;
    std::int32_t octavesShown = 0;
    std::int32_t topMappedNote = 81;
    std::int32_t zoomSeen = 0;
    juce::String noteMapSeen;
};
} // namespace halvek::drums
