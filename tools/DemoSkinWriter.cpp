/*
 * Draws the kit page's pictures in memory, encodes them as PNG and writes them with a fixed JSON
 * text that places them on two pages. writeDemoSkin resolves the kit folder once, passes each
 * drawn image to writePng, and writes the JSON last, so in a new folder the description appears
 * only after its pictures. The drawing functions and the JSON share no constants: canvas size,
 * file names, frame counts and frame direction are repeated in both and have to be changed
 * together. A failed write throws and leaves the files already written in place.
 */
#include "tools/DemoSkinWriter.h"

#include "platform/FileNames.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <stdexcept>

namespace halvek::fixtures
{
namespace
{
// Encodes into memory before touching the disk, so a failed encoding leaves an existing file as it
// was.
void writePng(const juce::File& file, const juce::Image& image)
{
    // The first call creates the skin folder, which the later writes also rely on. The result is
    // not checked here because a missing folder makes the write below fail and throw.
    file.getParentDirectory().createDirectory();
    juce::MemoryOutputStream out;
    if (! juce::PNGImageFormat().writeImageToStream(image, out) ||
        ! file.replaceWithData(out.getData(), out.getDataSize()))
        throw std::runtime_error("cannot write " + file.getFullPathName().toStdString());
}

// The panel spans y 60 to 300 and the title strip y 0 to 36, which leaves the bottom of the canvas
// free for the page button at y 340.
juce::Image background(juce::Colour ground, juce::Colour panel)
{
    // The software image type keeps the pixels in ordinary memory, so drawing does not depend on a
    // native graphics backend. Passing true clears the image, so whatever is not painted stays
    // transparent.
    juce::Image image(juce::Image::ARGB, 800, 400, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.fillAll(ground);
    g.setColour(panel);
    g.fillRoundedRectangle(40.0f, 60.0f, 720.0f, 240.0f, 12.0f);
    g.setColour(ground.brighter(0.4f));
    g.fillRect(0, 0, 800, 36);
    return image;
}

// 16 frames of 64 x 64 side by side: a dial whose pointer and lit arc turn from -135 to +135 degrees.
juce::Image knob()
{
    // Has to equal "frames" of the knob in the description, since the strip is 64 times this wide.
    constexpr int frames = 16;
    juce::Image image(juce::Image::ARGB, 64 * frames, 64, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    for (int i = 0; i < frames; ++i)
    {
        const float x = 64.0f * static_cast<float>(i);
        // Dividing by frames - 1 makes the last frame land exactly on the end stop: frame 0 is at
        // -135 degrees, each step adds 18, frame 8 is at +9 and frame 15 at +135.
        const float angle = juce::degreesToRadians(-135.0f + 270.0f * static_cast<float>(i) / (frames - 1));
        g.setColour(juce::Colour(0xff101418));
        g.fillEllipse(x + 6, 6, 52, 52);
        // The arc has radius 28 and a stroke of 4, so it reaches 30 pixels from the centre and
        // stays inside its 64-pixel cell. A wider one would bleed into the neighbouring frame.
        juce::Path arc;
        arc.addCentredArc(x + 32, 32, 28, 28, 0.0f, juce::degreesToRadians(-135.0f), angle, true);
        g.setColour(juce::Colour(0xffe0a040));
        g.strokePath(arc, juce::PathStrokeType(4.0f));
        g.setColour(juce::Colour(0xff5a6470));
        g.fillEllipse(x + 14, 14, 36, 36);
        g.setColour(juce::Colour(0xfff0f0f0));
        // Angles run clockwise from twelve o'clock, as in addCentredArc, and y grows downwards,
        // hence sin for x and minus cos for y. At -135 degrees the tip lies about 11 pixels left
        // of and below the centre.
        g.drawLine(x + 32, 32, x + 32 + 16 * std::sin(angle), 32 - 16 * std::cos(angle), 3.0f);
    }
    return image;
}

// Two frames of 40 x 200 stacked: a fader track with its cap low, then high.
juce::Image fader()
{
    juce::Image image(juce::Image::ARGB, 40, 400, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    for (int i = 0; i < 2; ++i)
    {
        const float top = 200.0f * static_cast<float>(i);
        g.setColour(juce::Colour(0xff0c0e10));
        g.fillRoundedRectangle(16, top + 10, 8, 180, 4);
        // Frame 0 puts the cap 140 pixels below the frame's top and frame 1 puts it 40 below; both
        // keep the 20-pixel cap within the track, which runs from 10 to 190.
        const float cap = i == 0 ? top + 140 : top + 40;
        g.setColour(juce::Colour(0xffc8ccd0));
        g.fillRoundedRectangle(4, cap, 32, 20, 3);
        g.setColour(juce::Colour(0xffe0a040));
        g.fillRect(6.0f, cap + 9, 28.0f, 2.0f);
    }
    return image;
}

// Two frames of 120 x 36 stacked: a page button off, then lit.
juce::Image button()
{
    juce::Image image(juce::Image::ARGB, 120, 72, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    // The order is the frame order: index 0 is the unlit button, index 1 the lit one.
    const juce::Colour fills[] = {juce::Colour(0xff394b5c), juce::Colour(0xffe0a040)};
    for (int i = 0; i < 2; ++i)
    {
        g.setColour(fills[i]);
        g.fillRoundedRectangle(2.0f, 36.0f * static_cast<float>(i) + 2, 116.0f, 32.0f, 6.0f);
        g.setColour(juce::Colour(0xff101418));
        for (int bar = 0; bar < 3; ++bar)
            g.fillRect(46 + bar * 10, 36 * i + 10, 6, 16);
    }
    return image;
}

// Elements refer to pictures by their key under "images", and each page button's "set" names the
// other page's "id", so renaming either means changing both places. Frame indices count from 0,
// which makes 15 the knob's last.
const char* description = R"({
  "format": "halvek-skin",
  "canvas": [800, 400],
  "images": {
    "main": {"file": "main.png"},
    "mixer": {"file": "mixer.png"},
    "knob": {"file": "knob.png", "frames": 16, "horizontal": true},
    "fader": {"file": "fader.png", "frames": 2},
    "button": {"file": "button.png", "frames": 2}
  },
  "pages": [
    {"id": "main", "background": {"image": "main"}, "elements": [
      {"type": "filmstrip", "id": "kick", "image": "knob", "at": [120, 140], "frame": 4, "bind": "bus:kick.volume", "tip": "Kick"},
      {"type": "filmstrip", "id": "snare", "image": "knob", "at": [260, 140], "frame": 8, "bind": "bus:snare.volume", "tip": "Snare"},
      {"type": "filmstrip", "id": "hihat", "image": "knob", "at": [400, 140], "frame": 12, "bind": "bus:hihat.volume", "tip": "Hi-Hat"},
      {"type": "filmstrip", "id": "room", "image": "knob", "at": [540, 140], "frame": 15, "bind": "bus:room.volume", "tip": "Room"},
      {"type": "button", "id": "toMixer", "image": "button", "at": [640, 340], "frame": 0, "set": "ui.page=mixer", "tip": "Mixer"}
    ]},
    {"id": "mixer", "background": {"image": "mixer"}, "elements": [
      {"type": "filmstrip", "id": "f1", "image": "fader", "at": [120, 80], "frame": 0, "bind": "bus:kick.volume", "tip": "Kick"},
      {"type": "filmstrip", "id": "f2", "image": "fader", "at": [220, 80], "frame": 1, "bind": "bus:snare.volume", "tip": "Snare"},
      {"type": "button", "id": "toMain", "image": "button", "at": [640, 340], "frame": 1, "set": "ui.page=main", "tip": "Kit"}
    ]}
  ]
}
)";
} // namespace

DemoSkin writeDemoSkin(const std::string& kitFolder)
{
    // A name that cannot be resolved is refused before anything is written. The message shows it
    // in hexadecimal because the raw bytes may not be printable.
    const auto named = platform::fileOfArgument(kitFolder);
    if (! named)
        throw std::runtime_error("the kit folder is not a readable name: " + platform::hexOf(kitFolder));
    const auto folder = named->getChildFile("skin");
    writePng(folder.getChildFile("main.png"), background(juce::Colour(0xff22303c), juce::Colour(0xff2c3e4e)));
    writePng(folder.getChildFile("mixer.png"), background(juce::Colour(0xff3a2a22), juce::Colour(0xff4a382e)));
    writePng(folder.getChildFile("knob.png"), knob());
    writePng(folder.getChildFile("fader.png"), fader());
    writePng(folder.getChildFile("button.png"), button());
    const auto file = folder.getChildFile("skin.json");
    if (! file.replaceWithText(description))
        throw std::runtime_error("cannot write " + file.getFullPathName().toStdString());
    // The size repeats the description's "canvas" and is not read back from it.
    return {file.getFullPathName().toStdString(), 800, 400};
}
} // namespace halvek::fixtures
