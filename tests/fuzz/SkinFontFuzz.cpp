// A font a skin names, checked as the kit page's look reads it and, when it is taken, drawn the way the page draws
// its texts.
#include "FuzzInput.h"
#include "skin/SkinFont.h"

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>

// The framework reads the system's font folders once, when a process first asks for a typeface: done here, before
// the first input, so that it does not count as that input's time.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    juce::Font(12.0f).getTypefacePtr();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto font = halvek::drums::skin::readSkinFont(data, size);
    halvek::fuzz::report(font.typeface != nullptr ? "read" : font.problem);
    if (font.typeface == nullptr)
        return 0;
    juce::Image image(juce::Image::ARGB, 96, 32, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.setColour(juce::Colours::white);
    for (const float height : {11.0f, 40.0f})
    {
        g.setFont(juce::Font(font.typeface).withHeight(height));
        g.drawText(juce::CharPointer_UTF8("Kick 12 dB \xc3\xa9\xe2\x82\xac\xe2\x80\xa6"), image.getBounds(),
                   juce::Justification::centred, true);
        g.drawFittedText("Snare Top", image.getBounds(), juce::Justification::left, 2);
    }
    return 0;
}
