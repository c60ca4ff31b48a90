#pragma once

#include <juce_graphics/juce_graphics.h>

#include <string>

namespace halvek::test
{
// The kit page of the live checks, written with its art into a skin folder: on a plain ground, a note menu naming
// the kick's first note, a stereo bar meter of the master, a light that every kick hit lights by its velocity, and
// a two-frame switch for "ui.switch" and a fader of the kick bus's volume. Canvas 800 x 400; every picture is one
// solid colour per frame.
struct LivePage
{
    static constexpr juce::uint32 ground = 0xff203040;
    static constexpr juce::uint32 key = 0xff404850;
    static constexpr juce::uint32 meter = 0xff30e060;
    static constexpr juce::uint32 lampOff = 0xff302020;
    static constexpr juce::uint32 lampOn = 0xffffd040;
    static constexpr juce::uint32 switchOff = 0xff505a64;
    static constexpr juce::uint32 switchOn = 0xffe0a040;

    // Where the elements stand, in canvas units.
    static juce::Rectangle<int> note() { return {40, 40, 80, 24}; }
    static juce::Rectangle<int> bars() { return {200, 40, 11, 60}; }
    static juce::Rectangle<int> lamp() { return {260, 40, 24, 24}; }
    static juce::Rectangle<int> toggle() { return {340, 40, 40, 20}; }
    static juce::Rectangle<int> fader() { return {440, 40, 20, 120}; }

    static juce::Image frames(int w, int h, std::initializer_list<juce::uint32> colours)
    {
        juce::Image image(juce::Image::ARGB, w, h * static_cast<int>(colours.size()), true, juce::SoftwareImageType());
        juce::Graphics g(image);
        int i = 0;
        for (const auto colour : colours)
        {
            g.setColour(juce::Colour(colour));
            g.fillRect(0, h * i++, w, h);
        }
        return image;
    }

    static bool writePng(const juce::File& file, const juce::Image& image)
    {
        juce::MemoryOutputStream out;
        return juce::PNGImageFormat().writeImageToStream(image, out) &&
               file.replaceWithData(out.getData(), out.getDataSize());
    }

    // Writes skin.json and its pictures into the folder (made when missing); true when all were written.
    static bool write(const juce::File& folder)
    {
        const bool pictures =
            folder.createDirectory() && writePng(folder.getChildFile("ground.png"), frames(800, 400, {ground})) &&
            writePng(folder.getChildFile("key.png"), frames(note().getWidth(), note().getHeight(), {key})) &&
            writePng(folder.getChildFile("lamp.png"),
                     frames(lamp().getWidth(), lamp().getHeight(), {lampOff, lampOn})) &&
            writePng(folder.getChildFile("switch.png"),
                     frames(toggle().getWidth(), toggle().getHeight(), {switchOff, switchOn})) &&
            writePng(folder.getChildFile("fader.png"), frames(fader().getWidth(), fader().getHeight(), {key, meter}));
        const auto at = [](juce::Rectangle<int> r)
        { return "[" + std::to_string(r.getX()) + "," + std::to_string(r.getY()) + "]"; };
        const std::string text =
            R"({"format":"halvek-skin","canvas":[800,400],
  "images":{"ground":{"file":"ground.png"},"key":{"file":"key.png"},"lamp":{"file":"lamp.png","frames":2},
            "switch":{"file":"switch.png","frames":2},"fader":{"file":"fader.png","frames":2}},
  "pages":[{"id":"main","background":{"image":"ground"},"elements":[
    {"type":"menu","id":"note","image":"key","at":)" +
            at(note()) + R"(,"list":"notes","bind":"map:kick.0","showValue":true},
    {"type":"meter","id":"bars","style":"bar","meter":"master","channel":"stereo","colour":"#30e060","at":)" +
            at(bars()) + R"(,"size":[11,60]},
    {"type":"image","id":"lamp","image":"lamp","at":)" +
            at(lamp()) + R"(,"frame":0,"light":[{"pieces":["kick"],"frame":1,"holdMs":3000,"byVelocity":true}]},
    {"type":"button","id":"switch","image":"switch","at":)" +
            at(toggle()) + R"(,"toggle":"ui.switch"},
    {"type":"filmstrip","id":"fader","image":"fader","at":)" +
            at(fader()) + R"(,"bind":"bus:kick.volume"}]}]})";
        return pictures && folder.getChildFile("skin.json").replaceWithText(juce::String::fromUTF8(text.c_str()));
    }
};
} // namespace halvek::test
