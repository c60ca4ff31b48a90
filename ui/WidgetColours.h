#pragma once

#include <cstdint>

// The fixed colours of the program's own widgets, as 0xAARRGGBB. Named after their role where they have one
// role, after their look where several widgets share them.
namespace halvek::colours
{
// Preview buttons while previewing or hovered, the factory-preset glyph, the outline of a primary dialog button.
inline constexpr std::uint32_t accent = 0xffc9a04a;
// Outline of a primary dialog button while highlighted.
inline constexpr std::uint32_t accentHighlight = 0xffd2ac5c;
inline constexpr std::uint32_t dialogButtonText = 0xfff2f2f2;
inline constexpr std::uint32_t dialogMessage = 0xffb4b9c1;
inline constexpr std::uint32_t dialogFill = 0xff1c1c1e;
// The one-pixel outline of a dialog's card.
inline constexpr std::uint32_t dialogOutline = 0xff3a3d43;
// The keys strip's stepper buttons.
inline constexpr std::uint32_t keysStepper = 0xff2c2f34;
} // namespace halvek::colours

// The colours of the kit manager screen: its panel with popups and confirmations, kit tiles, pills, key
// buttons and glyphs.
namespace halvek::colours::kitManager
{
inline constexpr std::uint32_t green = 0xff6aa56f;       // panel, tiles
inline constexpr std::uint32_t panel = 0xff1c1d1f;       // panel
inline constexpr std::uint32_t panelRaised = 0xff2e3035; // panel
inline constexpr std::uint32_t tileShade = 0xff141414;   // tiles, pills
inline constexpr std::uint32_t well = 0xff111113;        // panel, pills
inline constexpr std::uint32_t accent = 0xffc9a04a;      // panel, tiles, key buttons, pills
inline constexpr std::uint32_t accentPale = 0xfff0d79a;  // panel, tiles, key buttons, pills
inline constexpr std::uint32_t accentMuted = 0xffd4b26a; // panel, tiles
inline constexpr std::uint32_t greenLight = 0xff7fc08a;  // panel, tiles, key buttons
inline constexpr std::uint32_t glyphShade = 0xff34363b;  // glyphs, pills
inline constexpr std::uint32_t pillText = 0xffe6eaec;    // pills
inline constexpr std::uint32_t deep = 0xff111214;        // panel
inline constexpr std::uint32_t white = 0xfff3f5f6;       // panel, tiles, glyphs, key buttons, pills
inline constexpr std::uint32_t text = 0xffd2dce1;        // panel, glyphs
inline constexpr std::uint32_t muted = 0xff5d6066;       // panel, pills
inline constexpr std::uint32_t amberShade = 0xff3a3530;  // pills
inline constexpr std::uint32_t amberText = 0xffa39a8a;   // pills
inline constexpr std::uint32_t grey = 0xff8b9197;        // panel, tiles
inline constexpr std::uint32_t border = 0xff3a3d43;      // panel, tiles, pills
inline constexpr std::uint32_t greyLight = 0xffa3abb0;   // panel, tiles, key buttons
inline constexpr std::uint32_t danger = 0xffd0605a;      // panel; destructive button of its confirmations
inline constexpr std::uint32_t dangerLight = 0xffe2857f; // panel
inline constexpr std::uint32_t textSoft = 0xffc3cbd0;    // panel, tiles, glyphs
inline constexpr std::uint32_t tileFace = 0xff1f2023;    // tiles, glyphs, pills
inline constexpr std::uint32_t panelSoft = 0xff2c2e33;   // panel
inline constexpr std::uint32_t veil = 0xbd08080a;        // panel, translucent
} // namespace halvek::colours::kitManager
