#pragma once

#include "tools/SynthKitWriter.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The kit pages of the factory kits: a skin description and the art it names, all drawn here. Three pages: the kit
// (a drawing of the kit whose pieces light when hit, each with its variant menu; a labelled knob and a bar meter for
// every bus and the master; the hi-hat controller and performance switches), the mixer (a strip per bus, return and
// the master with fader, meter, pan, sends, mute, solo, output routing and an effects slot) and the grooves (the
// groove browser). The tabs, the groove strip and the drum-map menu stand above every page.
namespace halvek::fixtures
{
// Where a piece stands on the kit drawing: its centre and radius in canvas units.
struct PadPlace
{
    std::string piece;
    int x = 0, y = 0, radius = 40;
};

struct FactorySkinLook
{
    std::string title;    // drawn on the kit page
    std::string subtitle; // under it
    std::uint32_t ground = 0xff181c22, panel = 0xff222831, bar = 0xff12151a;
    std::uint32_t accent = 0xffe0a040, text = 0xffe6e8ea, dim = 0xff8a9099;
    std::uint32_t drum = 0xff3a4450, metal = 0xffb08a3c;
    std::vector<PadPlace> pads;
};

// The canvas of both skins: wide enough for the product's header to show a preset's name in full.
inline constexpr int factorySkinWidth = 1100;
inline constexpr int factorySkinHeight = 620;

FactorySkinLook grandeLook();
FactorySkinLook grooveLook();

// The skin's files, by name relative to the skin's folder: "skin.json" and the pictures. Throws
// std::runtime_error when a picture cannot be encoded.
std::vector<std::pair<std::string, std::string>> factorySkin(const KitRecipe& kit, const FactorySkinLook& look);
} // namespace halvek::fixtures
