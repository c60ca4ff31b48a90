#pragma once

#include <string>

// The demo kit's page: "skin/skin.json" in the kit's folder with two pages ("main" and "mixer") and art drawn here
// at write time (page backgrounds, a 16-frame filmstrip knob, a fader and page buttons), so no picture comes from
// anywhere else.
namespace halvek::fixtures
{
struct DemoSkin
{
    std::string description; // the skin.json written
    int width = 800;         // canvas
    int height = 400;
};

// Writes the skin and its PNG files below kitFolder; throws std::runtime_error when a file cannot be written.
DemoSkin writeDemoSkin(const std::string& kitFolder);
} // namespace halvek::fixtures
