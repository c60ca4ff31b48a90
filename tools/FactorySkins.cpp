/*
 * Draws the pictures for a kit's three pages (kit, mixer and grooves) and writes the JSON
 * description that places live controls over them. factorySkin works out one Layout from the
 * recipe, hands it to the drawing and the element functions that need it, and returns the encoded
 * PNGs followed by skin.json. Art and controls line up because both halves walk the same bus,
 * channel and pad lists in the same order and use matching coordinates. When a position, size or
 * image name changes in one half, the other has to follow.
 */
#include "tools/FactorySkins.h"

#include "platform/FileNames.h"

#include <BinaryData.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <map>
#include <stdexcept>

namespace halvek::fixtures
{
namespace
{
using json = nlohmann::json;

constexpr int width = factorySkinWidth;
constexpr int height = factorySkinHeight;
constexpr int barHeight = 48;   // the tab and groove strip at the top of every page
constexpr int stripTop = 496;   // the kit page's knob strip
// An odd number gives a true middle frame: index 15 of 0 to 30 shows the pointer straight up.
constexpr int knobFrames = 31;  // frames of the knobs' filmstrips
constexpr int faderFrames = 32; // frames of the faders' filmstrips

juce::Colour colour(std::uint32_t argb)
{
    return juce::Colour((juce::uint32)argb);
}

std::string hex(std::uint32_t argb)
{
    // Writes alpha first, always with eight digits: 0xff14181e becomes "#FF14181E". The value is
    // widened from unsigned, so a high alpha does not turn negative, and the padding restores
    // leading zeros that toHexString drops: 0x0a000000 becomes "#0A000000".
    return ("#" + juce::String::toHexString((juce::int64)argb).paddedLeft('0', 8).toUpperCase()).toStdString();
}

// The program's own typefaces, so that the art is the same on every machine.
juce::Font font(float size, bool bold = false)
{
    // Created on the first call and kept for the rest of the run, since text asks for a font with
    // every label. What counts as bold here is the Medium weight.
    static const auto regular = juce::Typeface::createSystemTypefaceFor(BinaryData::MontserratRegular_ttf,
                                                                        BinaryData::MontserratRegular_ttfSize);
    static const auto medium =
        juce::Typeface::createSystemTypefaceFor(BinaryData::MontserratMedium_ttf, BinaryData::MontserratMedium_ttfSize);
    return juce::Font(bold ? medium : regular).withHeight(size);
}

std::string png(const juce::Image& image)
{
    juce::MemoryOutputStream out;
    if (! juce::PNGImageFormat().writeImageToStream(image, out))
        throw std::runtime_error("a kit page picture cannot be encoded");
    // The length is passed along because PNG data contains zero bytes, at which a plain C string
    // would end.
    return std::string((const char*)out.getData(), out.getDataSize());
}

juce::Image canvas(int w, int h)
{
    // Starts fully transparent, which the lamps and faders rely on: what they leave unpainted lets
    // the page show through. The software image type keeps the drawing in plain memory,
    // independent of the platform's own graphics.
    return juce::Image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
}

void text(juce::Graphics& g, const juce::String& s, juce::Rectangle<int> area, float size, juce::Colour c,
          bool bold = false, juce::Justification justification = juce::Justification::centred)
{
    g.setColour(c);
    g.setFont(font(size, bold));
    // One line at most. A label that is too wide is first squeezed to 70 percent of its width,
    // then cut with an ellipsis, so long bus names stay inside their cell.
    g.drawFittedText(s, area, justification, 1, 0.7f);
}

juce::String upper(const std::string& s)
{
    return platform::shownText(s).toUpperCase();
}

// ---- What the pages show, from the kit

struct Bus
{
    std::string id, name;
};

struct Channel
{
    std::string scope, id, name; // scope "bus", "return" or "master"
    // The prefix of the control names used in the description: "bus:kick_in",
    // "return:reverb_short" or plain "master", to which callers add ".volume", ".mute" and the
    // like. The prefix also keeps a bus and a return with equal ids apart.
    std::string control() const { return scope == "master" ? std::string("master") : scope + ":" + id; }
};

std::vector<Bus> busesOf(const KitRecipe& kit)
{
    std::vector<Bus> list;
    // A recipe without buses gives an empty list, but a bus without an id or a name throws from
    // at(). The list keeps the recipe's order, which decides the order of knobs and strips.
    for (const auto& bus : kit.members.value("buses", json::array()))
        list.push_back({bus.at("id").get<std::string>(), bus.at("name").get<std::string>()});
    return list;
}

std::vector<Channel> channelsOf(const KitRecipe& kit)
{
    std::vector<Channel> list;
    for (const auto& bus : busesOf(kit))
        list.push_back({"bus", bus.id, bus.name});
    // Returns follow the buses and the master comes last. mixerPage and mixerElements both use the
    // index in this list as the strip number, so the order must be the same for both.
    for (const auto& ret : kit.members.value("returns", json::array()))
        list.push_back({"return", ret.at("id").get<std::string>(), ret.at("name").get<std::string>()});
    list.push_back({"master", "", "Master"});
    return list;
}

const PieceSpec* pieceOf(const KitRecipe& kit, const std::string& id)
{
    // The result points into the recipe and is valid only while its list of pieces is unchanged. A
    // null result means the pad has no piece in this kit; the callers then skip that pad.
    for (const auto& piece : kit.pieces)
        if (piece.id == id)
            return &piece;
    return nullptr;
}

// ---- Geometry shared by the art and the description

struct Layout
{
    // Kit page: one cell of the knob strip per bus and the master.
    int knobCell = 88, knobLeft = 20;
    // Mixer page: one strip per bus, return and the master.
    int stripWidth = 80, stripLeft = 20;
};

Layout layoutFor(const KitRecipe& kit)
{
    Layout layout;
    // One knob per bus and one for the master: 11 for the larger kit with its ten buses, 8 for the
    // smaller one with seven.
    const int knobs = (int)busesOf(kit).size() + 1;
    // The 140 pixels kept back are the left margin of 20 and the column of switches on the right.
    // The last cell ends at width - 120 at most and its contents 8 pixels earlier, left of the
    // switches at width - 122.
    layout.knobCell = std::min(110, (width - 140) / knobs);
    layout.knobLeft = 20;
    const int strips = (int)channelsOf(kit).size();
    layout.stripWidth = std::min(96, (width - 40) / strips);
    // Centres the strips. Their total is at most width - 40, so at least 20 pixels stay free on
    // either side; the cap of 96 keeps a kit with few buses from getting very wide strips.
    layout.stripLeft = (width - layout.stripWidth * strips) / 2;
    return layout;
}

juce::Rectangle<int> variantMenuArea(const PadPlace& pad)
{
    // The size must match the variantMenu picture, 112 by 22, and 56 is half that width, which
    // centres the menu under the pad. The piece's name ends 24 pixels below the pad's edge,
    // leaving 2 pixels between them.
    return {pad.x - 56, pad.y + pad.radius + 26, 112, 22};
}

// The knob strip: cell i's left edge, its knob and the bar meter beside the knob.
constexpr int knobSize = 48, knobY = stripTop + 10;
int cellX(const Layout& layout, int i)
{
    return layout.knobLeft + i * layout.knobCell;
}
int knobX(const Layout& layout, int i)
{
    // Centres the knob in the cell less its gap of 8, then moves it 5 to the left to make room for
    // the meter. A cell of 88 puts the knob at 11 to 59 and the meter at 65 to 75, within the 80
    // usable pixels. Below a cell width of 78 the meter would run into the gap.
    return cellX(layout, i) + (layout.knobCell - 8 - knobSize) / 2 - 5;
}
juce::Rectangle<int> knobMeterArea(const Layout& layout, int i)
{
    return {knobX(layout, i) + 54, knobY, 10, knobSize};
}

// The mixer: the bar meter beside strip i's fader.
juce::Rectangle<int> stripMeterArea(const Layout& layout, int i)
{
    // The same 168 pixels as the scale that mixerPage draws, from +12 dB at 208 to -60 dB at 376.
    // They are also the extent of the fader's track, whose picture starts at 200 with a margin of
    // 8.
    return {layout.stripLeft + i * layout.stripWidth + layout.stripWidth - 22, 208, 13, 168};
}

// A dark slot behind a bar meter, so that it shows while it is silent.
void meterSlot(juce::Graphics& g, const FactorySkinLook& look, juce::Rectangle<int> area)
{
    // Painted into the background, 1.5 pixels larger than the area on each side, so that a rim
    // stays visible around the live meter placed on the same area.
    g.setColour(colour(look.bar).darker(0.5f));
    g.fillRoundedRectangle(area.toFloat().expanded(1.5f), 2.0f);
    g.setColour(colour(look.dim).withAlpha(0.25f));
    g.drawRoundedRectangle(area.toFloat().expanded(1.5f), 2.0f, 1.0f);
}

// ---- Art

void topBar(juce::Graphics& g, const FactorySkinLook& look)
{
    g.setColour(colour(look.bar));
    g.fillRect(0, 0, width, barHeight);
    g.setColour(colour(look.accent).withAlpha(0.5f));
    g.fillRect(0, barHeight - 1, width, 1);
    // The groove strip's field, and the handle a groove is dragged from.
    g.setColour(colour(look.panel));
    // This field spans x 472 to 902 and carries the overlay's play button at 478, groove name at
    // 512, tempo at 760 and drag area at 864. It is painted on all three pages, since the overlay
    // is described once for them together.
    g.fillRoundedRectangle(472.0f, 6.0f, 430.0f, 36.0f, 6.0f);
    g.setColour(colour(look.dim));
    // The six dots fill x 872 to 884 and y 15 to 35, inside the 32-pixel drag area that overlay
    // places at (864, 8).
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 2; ++col)
            g.fillEllipse(872.0f + 8.0f * (float)col, 15.0f + 8.0f * (float)row, 4.0f, 4.0f);
}

void drumPad(juce::Graphics& g, const FactorySkinLook& look, const PadPlace& pad, bool metal, bool kick)
{
    const auto r = (float)pad.radius;
    const juce::Rectangle<float> area((float)pad.x - r, (float)pad.y - r, 2 * r, 2 * r);
    g.setColour(juce::Colours::black.withAlpha(0.35f));
    g.fillEllipse(area.translated(3.0f, 4.0f));
    if (metal)
    {
        // A radial gradient with its centre up and to the left, so the light seems to come from
        // there; the shadow above falls to the lower right to match.
        g.setGradientFill(juce::ColourGradient(colour(look.metal).brighter(0.35f), area.getCentreX() - r * 0.4f,
                                               area.getCentreY() - r * 0.4f, colour(look.metal).darker(0.5f),
                                               area.getRight(), area.getBottom(), true));
        g.fillEllipse(area);
        g.setColour(colour(look.metal).darker(0.6f).withAlpha(0.5f));
        // Draws seven grooves with radii from 0.25 to 0.97 of the pad's, in steps of 0.12:
        // reducing the area by r * (1 - k) leaves a circle of radius r * k.
        for (float k = 0.25f; k < 1.0f; k += 0.12f)
            g.drawEllipse(area.reduced(r * (1.0f - k)), 1.0f);
        g.setColour(colour(look.metal).darker(0.8f));
        g.fillEllipse(area.withSizeKeepingCentre(r * 0.22f, r * 0.22f));
    }
    else
    {
        // The darker full circle stays visible as the shell, because the head drawn over it is 9
        // percent of the radius smaller all round.
        g.setColour(colour(look.drum).darker(0.4f));
        g.fillEllipse(area);
        g.setGradientFill(juce::ColourGradient(colour(look.drum).brighter(0.5f), area.getCentreX(),
                                               area.getCentreY() - r * 0.5f, colour(look.drum), area.getCentreX(),
                                               area.getBottom(), false));
        g.fillEllipse(area.reduced(r * 0.09f));
        g.setColour(juce::Colours::white.withAlpha(0.12f));
        g.drawEllipse(area.reduced(r * 0.09f), 1.5f);
        if (kick)
        {
            g.setColour(colour(look.accent).withAlpha(0.6f));
            g.drawEllipse(area.reduced(r * 0.35f), 2.0f);
        }
    }
}

juce::Image kitPage(const KitRecipe& kit, const FactorySkinLook& look, const Layout& layout)
{
    auto image = canvas(width, height);
    juce::Graphics g(image);
    g.fillAll(colour(look.ground));
    topBar(g, look);

    // The kit.
    g.setColour(colour(look.panel));
    g.fillRoundedRectangle(10.0f, (float)barHeight + 8.0f, (float)width - 20.0f, (float)(stripTop - barHeight) - 14.0f,
                           10.0f);
    text(g, platform::shownText(look.title), {width - 330, stripTop - 92, 310, 44}, 34.0f, colour(look.text), true,
         juce::Justification::centredRight);
    text(g, platform::shownText(look.subtitle), {width - 330, stripTop - 52, 310, 20}, 13.0f, colour(look.dim), false,
         juce::Justification::centredRight);
    // Pads are painted in the order of the look's list, so where two overlap, the later one lies
    // on top.
    for (const auto& pad : look.pads)
    {
        const auto* piece = pieceOf(kit, pad.piece);
        if (piece == nullptr)
            continue;
        // The type decides how a pad looks, not its id. Any type other than these three is drawn
        // as a drum, so the side stick, with type "other", gets a drum head.
        const bool metal = piece->type == "hihat" || piece->type == "ride" || piece->type == "cymbal";
        drumPad(g, look, pad, metal, piece->type == "kick");
        text(g, upper(piece->name), {pad.x - 70, pad.y + pad.radius + 6, 140, 18}, 12.0f, colour(look.text), true);
    }
    // The hi-hat controller: its number and where the pedal is now.
    text(g, "PEDAL CC", {24, stripTop - 34, 80, 20}, 11.0f, colour(look.dim), true, juce::Justification::centredLeft);

    // The knob strip.
    g.setColour(colour(look.bar));
    g.fillRoundedRectangle(10.0f, (float)stripTop, (float)width - 20.0f, (float)(height - stripTop) - 10.0f, 10.0f);
    // The master is appended as one more knob. kitElements builds its list the same way, so index
    // i means the same cell in the art and in the controls.
    auto buses = busesOf(kit);
    buses.push_back({"master", "Master"});
    for (int i = 0; i < (int)buses.size(); ++i)
    {
        // The name sits between the knob, which ends 58 pixels below the strip's top, and the
        // level value, which kitElements places at 80.
        text(g, upper(buses[(size_t)i].name), {cellX(layout, i), stripTop + 62, layout.knobCell - 8, 18}, 11.0f,
             colour(i + 1 == (int)buses.size() ? look.accent : look.text), true);
        meterSlot(g, look, knobMeterArea(layout, i));
    }
    return image;
}

juce::Image mixerPage(const KitRecipe& kit, const FactorySkinLook& look, const Layout& layout)
{
    auto image = canvas(width, height);
    juce::Graphics g(image);
    g.fillAll(colour(look.ground));
    topBar(g, look);
    const auto channels = channelsOf(kit);
    for (int i = 0; i < (int)channels.size(); ++i)
    {
        const auto& channel = channels[(size_t)i];
        const int x = layout.stripLeft + i * layout.stripWidth;
        const bool master = channel.scope == "master";
        g.setColour(colour(master ? look.bar : look.panel));
        g.fillRoundedRectangle((float)x + 2.0f, (float)barHeight + 10.0f, (float)layout.stripWidth - 4.0f,
                               (float)(height - barHeight) - 20.0f, 6.0f);
        text(g, upper(channel.name), {x + 2, barHeight + 14, layout.stripWidth - 4, 18}, 10.5f,
             colour(master ? look.accent : look.text), true);
        // The label and the strip's pan knob go together: mixerElements adds that knob for buses
        // alone and moves it 6 pixels right of centre, beside this text.
        if (channel.scope == "bus")
            text(g, "PAN", {x + 1, 147, 30, 16}, 11.0f, colour(look.dim), true);
        if (channel.scope != "return")
            meterSlot(g, look, stripMeterArea(layout, i));
        // The fader's scale: 0 dB and the ends.
        g.setColour(colour(look.dim).withAlpha(0.6f));
        for (const double db : {12.0, 0.0, -12.0, -24.0, -36.0, -48.0, -60.0})
        {
            // Spreads the 72 dB from +12 to -60 over the meter's 168 pixels, 28 for each 12 dB:
            // +12 lands on 208, 0 dB on 236 and -60 on 376. The 0 dB mark is drawn longer than the
            // others.
            const int y = 208 + (int)std::lround((12.0 - db) / 72.0 * 168.0);
            g.fillRect(x + 6, y, db == 0.0 ? 8 : 5, 1);
        }
    }
    // The sends of the buses, one row per return.
    int row = 0;
    // The row is counted in the order of the returns, as in mixerElements, which puts the matching
    // knobs 14 pixels below these labels, at 490 + 54 for each further row. The name is the
    // return's and is repeated under every bus.
    for (const auto& channel : channels)
        if (channel.scope == "return")
        {
            for (int i = 0; i < (int)channels.size(); ++i)
                if (channels[(size_t)i].scope == "bus")
                    text(g, upper(channel.name),
                         {layout.stripLeft + i * layout.stripWidth, 476 + 54 * row, layout.stripWidth, 15}, 10.5f,
                         colour(look.dim), true);
            ++row;
        }
    return image;
}

juce::Image groovesPage(const FactorySkinLook& look)
{
    auto image = canvas(width, height);
    juce::Graphics g(image);
    g.fillAll(colour(look.ground));
    topBar(g, look);
    g.setColour(colour(look.bar));
    // The frame around the file browser, which groovesElements places 10 pixels in from the sides
    // and 8 from the top and bottom.
    g.fillRoundedRectangle(14.0f, 62.0f, (float)width - 28.0f, 482.0f, 8.0f);
    text(g, "Click a groove to choose it, double-click to play it, drag it into your song.",
         {190, 556, width - 210, 30}, 13.0f, colour(look.dim), false, juce::Justification::centredLeft);
    return image;
}

// Frames stacked top to bottom (or side by side): off, then on.
juce::Image twoStateButton(int w, int h, const juce::String& label, const FactorySkinLook& look, bool underline)
{
    auto image = canvas(w, h * 2);
    juce::Graphics g(image);
    for (int i = 0; i < 2; ++i)
    {
        // The frame's rectangle is inset by one pixel, so the smoothed edges of one state do not
        // spill into the other.
        const juce::Rectangle<float> r(1.0f, (float)(h * i) + 1.0f, (float)w - 2.0f, (float)h - 2.0f);
        if (underline)
        {
            g.setColour(colour(i == 1 ? look.panel : look.bar));
            g.fillRoundedRectangle(r, 5.0f);
            if (i == 1)
            {
                g.setColour(colour(look.accent));
                g.fillRect(r.getX() + 10.0f, r.getBottom() - 3.0f, r.getWidth() - 20.0f, 3.0f);
            }
        }
        else
        {
            g.setColour(colour(i == 1 ? look.accent : look.panel));
            g.fillRoundedRectangle(r, 5.0f);
            g.setColour(colour(look.dim).withAlpha(0.5f));
            g.drawRoundedRectangle(r, 5.0f, 1.0f);
        }
        // A switch that is on has the accent colour as its ground, so its label turns to the dark
        // bar colour to stay readable. A tab that is on keeps a dark ground and gets the bright
        // text colour.
        text(g, label, r.toNearestInt(), (float)h * 0.42f,
             colour(i == 1 ? (underline ? look.text : look.bar) : look.dim), true);
    }
    return image;
}

// The groove's play switch: off, the triangle that starts the groove; on, while the groove plays, the square that
// stops it.
juce::Image playButton(const FactorySkinLook& look)
{
    auto image = canvas(32, 64);
    juce::Graphics g(image);
    g.setColour(colour(look.dim));
    juce::Path triangle;
    triangle.addTriangle(11.0f, 8.0f, 11.0f, 24.0f, 25.0f, 16.0f);
    g.fillPath(triangle);
    g.setColour(colour(look.accent));
    // The second frame starts at 32, hence the offset. The square spans 10 to 22 in both
    // directions and so sits in the middle of its 32-pixel frame.
    g.fillRoundedRectangle(10.0f, 32.0f + 10.0f, 12.0f, 12.0f, 1.5f);
    return image;
}

// A menu's field with its arrow, and a mark at its left for what it chooses ("FX"), when given.
juce::Image menuField(int w, int h, const FactorySkinLook& look, const juce::String& mark = {})
{
    auto image = canvas(w, h);
    juce::Graphics g(image);
    // The half-pixel inset puts the middle of the one-pixel outline at the centre of the edge
    // pixels, which keeps it sharp and uncut.
    const juce::Rectangle<float> r(0.5f, 0.5f, (float)w - 1.0f, (float)h - 1.0f);
    g.setColour(colour(look.bar));
    g.fillRoundedRectangle(r, 4.0f);
    g.setColour(colour(look.dim).withAlpha(0.45f));
    g.drawRoundedRectangle(r, 4.0f, 1.0f);
    juce::Path arrow;
    const float cx = (float)w - 9.0f, cy = (float)h * 0.5f;
    arrow.addTriangle(cx - 3.5f, cy - 2.0f, cx + 3.5f, cy - 2.0f, cx, cy + 2.5f);
    g.setColour(colour(look.accent));
    g.fillPath(arrow);
    if (mark.isNotEmpty())
        text(g, mark, {4, 0, 18, h}, 10.0f, colour(look.dim), true, juce::Justification::centredLeft);
    return image;
}

// A dial whose pointer and lit arc turn from -135 to +135 degrees; reversed, from the right (pan controls show
// their frames in reverse order).
juce::Image knob(int size, const FactorySkinLook& look, bool reversed)
{
    auto image = canvas(size * knobFrames, size);
    juce::Graphics g(image);
    const float s = (float)size, c = s * 0.5f;
    for (int i = 0; i < knobFrames; ++i)
    {
        // Runs from 0 to 1 over the frames. Frame 0 stands at -135 degrees with an empty arc,
        // frame 15 at 0 and frame 30 at +135; reversed, frame 0 starts at +135. The cast to float
        // comes before the division, which as integers would give 0 for nearly every frame.
        const float p = (float)(reversed ? knobFrames - 1 - i : i) / (knobFrames - 1);
        const float x = s * (float)i;
        const float start = juce::degreesToRadians(-135.0f);
        const float angle = juce::degreesToRadians(-135.0f + 270.0f * p);
        g.setColour(colour(look.bar));
        g.fillEllipse(x + 2.0f, 2.0f, s - 4.0f, s - 4.0f);
        juce::Path track, lit;
        // Angles count clockwise from the top. The arc's radius is 4 pixels less than half the
        // frame, which leaves room for half the stroke: at size 48 the arc reaches 21.7 of 24
        // pixels and stays out of the neighbouring frame.
        track.addCentredArc(x + c, c, c - 4.0f, c - 4.0f, 0.0f, start, juce::degreesToRadians(135.0f), true);
        g.setColour(colour(look.dim).withAlpha(0.35f));
        g.strokePath(track, juce::PathStrokeType(s * 0.07f));
        lit.addCentredArc(x + c, c, c - 4.0f, c - 4.0f, 0.0f, start, angle, true);
        g.setColour(colour(look.accent));
        g.strokePath(lit, juce::PathStrokeType(s * 0.07f));
        g.setGradientFill(juce::ColourGradient(colour(look.drum).brighter(0.4f), x + c, c * 0.5f,
                                               colour(look.drum).darker(0.3f), x + c, s, false));
        g.fillEllipse(x + s * 0.22f, s * 0.22f, s * 0.56f, s * 0.56f);
        g.setColour(colour(look.text));
        // Sine for x and negative cosine for y make 0 degrees point up, in step with the arcs. The
        // pointer ends at 0.26 of the size, just inside the cap's radius of 0.28.
        g.drawLine(x + c + s * 0.08f * std::sin(angle), c - s * 0.08f * std::cos(angle),
                   x + c + s * 0.26f * std::sin(angle), c - s * 0.26f * std::cos(angle), s * 0.05f);
    }
    return image;
}

// A fader: track and cap, one frame per cap position from the bottom up.
juce::Image fader(int w, int h, const FactorySkinLook& look)
{
    auto image = canvas(w, h * faderFrames);
    juce::Graphics g(image);
    // The travel is the track less the cap's own height, so the cap never leaves the track: a
    // fader 184 high has 184 - 16 - 18 = 150 pixels.
    const float capH = 18.0f, travel = (float)h - 16.0f - capH;
    for (int i = 0; i < faderFrames; ++i)
    {
        const float top = (float)(h * i);
        g.setColour(colour(look.bar));
        g.fillRoundedRectangle((float)w * 0.5f - 2.5f, top + 8.0f, 5.0f, (float)h - 16.0f, 2.5f);
        // Frame 0 puts the cap at the bottom, 158 pixels into a frame of 184, and frame 31 at the
        // top, 8 pixels in.
        const float capY = top + 8.0f + travel * (1.0f - (float)i / (faderFrames - 1));
        g.setColour(juce::Colours::black.withAlpha(0.4f));
        g.fillRoundedRectangle(2.0f, capY + 2.0f, (float)w - 4.0f, capH, 3.0f);
        g.setColour(colour(look.text).darker(0.15f));
        g.fillRoundedRectangle(2.0f, capY, (float)w - 4.0f, capH, 3.0f);
        g.setColour(colour(look.accent));
        g.fillRect(4.0f, capY + capH * 0.5f - 1.0f, (float)w - 8.0f, 2.0f);
    }
    return image;
}

// A glow around a pad: nothing, then the lit ring.
juce::Image lamp(int radius, const FactorySkinLook& look)
{
    // The margin of 6 on each side holds the widest glow ring. kitElements places the picture at
    // the pad's corner less the same 6, so both numbers must change together.
    const int size = 2 * radius + 12;
    auto image = canvas(size, size * 2);
    juce::Graphics g(image);
    const float r = (float)radius;
    // Each ring starts at the pad's edge and reaches w pixels outwards, from the wide, faint one
    // (w = 6, alpha about 0.03) to the narrow one (w = 1, alpha 0.16). As they overlap, the glow
    // grows stronger towards the pad. The first frame is left transparent.
    for (int w = 6; w >= 1; --w)
    {
        g.setColour(colour(look.accent).withAlpha(0.16f * (float)(7 - w) / 6.0f));
        g.drawEllipse(6.0f - (float)w * 0.5f, (float)size + 6.0f - (float)w * 0.5f, 2 * r + (float)w, 2 * r + (float)w,
                      (float)w);
    }
    g.setColour(colour(look.accent));
    g.drawEllipse(6.0f, (float)size + 6.0f, 2 * r, 2 * r, 2.5f);
    return image;
}

// ---- Description

json at(int x, int y)
{
    return json::array({x, y});
}
json rect(int x, int y, int w, int h)
{
    return json::array({x, y, w, h});
}

json overlay(const FactorySkinLook& look)
{
    json list = json::array();
    // The first name of each pair must be the id of a page in factorySkin and the second the name
    // of a picture added there; the picture's name also serves as the button's id.
    const std::pair<const char*, const char*> tabs[] = {
        {"main", "tabKit"}, {"mixer", "tabMixer"}, {"grooves", "tabGrooves"}};
    int x = 14;
    for (const auto& [page, image] : tabs)
    {
        list.push_back({{"type", "button"},
                        {"id", std::string(image)},
                        {"image", image},
                        {"at", at(x, 8)},
                        {"set", std::string("ui.page=") + page}});
        // Tabs are 104 wide, so a step of 112 leaves a gap of 8.
        x += 112;
    }
    list.push_back({{"type", "button"},
                    {"id", "groovePlay"},
                    {"image", "play"},
                    {"at", at(478, 8)},
                    {"bind", "setting:groovePlay"},
                    {"tip", "Play or stop the groove"}});
    list.push_back({{"type", "text"},
                    {"id", "grooveName"},
                    {"source", "groove"},
                    {"rect", rect(512, 8, 244, 32)},
                    {"fontSize", 15},
                    {"colour", hex(look.text)},
                    {"dimColour", hex(look.dim)}});
    list.push_back({{"type", "text"},
                    {"id", "grooveTempo"},
                    {"source", "tempo"},
                    {"rect", rect(760, 8, 96, 32)},
                    {"fontSize", 16},
                    {"colour", hex(look.text)}});
    list.push_back({{"type", "dragsource"},
                    {"id", "grooveHandle"},
                    {"source", "groove"},
                    {"rect", rect(864, 8, 32, 32)},
                    {"tip", "Drag the groove into your song"}});
    list.push_back({{"type", "menu"},
                    {"id", "drumMap"},
                    {"image", "mapMenu"},
                    {"at", at(width - 182, 10)},
                    {"list", "mapPresets"},
                    {"showValue", true},
                    {"textOffset", at(-6, 0)}});
    return list;
}

json kitElements(const KitRecipe& kit, const FactorySkinLook& look, const Layout& layout)
{
    json list = json::array();
    for (const auto& pad : look.pads)
    {
        const auto* piece = pieceOf(kit, pad.piece);
        if (piece == nullptr)
            continue;
        // Frame 0 is the empty half of the lamp, so nothing shows at rest; the "light" entry names
        // the piece and the lit frame, 1. The picture's name must match the one factorySkin adds
        // for the same pad.
        list.push_back({{"type", "image"},
                        {"id", "light." + pad.piece},
                        {"image", "lamp." + pad.piece},
                        {"at", at(pad.x - pad.radius - 6, pad.y - pad.radius - 6)},
                        {"frame", 0},
                        {"light", {{"pieces", {pad.piece}}, {"frame", 1}, {"holdMs", 160}, {"byVelocity", true}}}});
        const auto area = variantMenuArea(pad);
        list.push_back({{"type", "menu"},
                        {"id", "variant." + pad.piece},
                        {"image", "variantMenu"},
                        {"at", at(area.getX(), area.getY())},
                        {"list", "piece:" + pad.piece + ".variants"},
                        {"showValue", true},
                        {"textOffset", at(-6, 0)},
                        {"tip", piece->name + ": choose its sound"}});
    }
    list.push_back({{"type", "text"},
                    {"id", "pedalController"},
                    {"source", "hihatCC"},
                    {"rect", rect(98, stripTop - 34, 36, 20)},
                    {"tip", "The controller of the hi-hat pedal: drag or type"}});
    list.push_back({{"type", "text"},
                    {"id", "pedalPosition"},
                    {"source", "pedalPosition"},
                    {"rect", rect(138, stripTop - 34, 40, 20)},
                    {"tip", "Where the hi-hat pedal is now"}});

    // The same list as in kitPage, but with the scope, from which the control names are made.
    std::vector<Channel> knobs;
    for (const auto& bus : busesOf(kit))
        knobs.push_back({"bus", bus.id, bus.name});
    knobs.push_back({"master", "", "Master"});
    for (int i = 0; i < (int)knobs.size(); ++i)
    {
        const auto& channel = knobs[(size_t)i];
        // The knob and the value below it bind to this one name, such as "bus:kick_in.volume", and
        // the mixer's fader for the same channel does so too.
        const std::string control = channel.control() + ".volume";
        const auto meter = knobMeterArea(layout, i);
        list.push_back({{"type", "filmstrip"},
                        {"id", "knob." + channel.control()},
                        {"image", "knob"},
                        {"at", at(knobX(layout, i), knobY)},
                        {"bind", control},
                        {"tip", channel.name + " level"}});
        list.push_back({{"type", "meter"},
                        {"id", "meter." + channel.control()},
                        {"style", "bar"},
                        {"meter", channel.control()},
                        {"channel", "stereo"},
                        {"at", at(meter.getX(), meter.getY())},
                        {"size", json::array({meter.getWidth(), meter.getHeight()})},
                        {"colour", "#FF4CD07A"},
                        {"peakHoldMs", 800}});
        list.push_back({{"type", "value"},
                        {"id", "level." + channel.control()},
                        {"bind", control},
                        {"rect", rect(cellX(layout, i), stripTop + 80, layout.knobCell - 8, 18)}});
    }
    const std::pair<const char*, const char*> switches[] = {
        {"humanize", "switchHumanize"}, {"alternate", "switchAlternate"}, {"doubleKick", "switchDoubleKick"}};
    int y = stripTop + 8;
    for (const auto& [setting, image] : switches)
    {
        list.push_back({{"type", "button"},
                        {"id", std::string(image)},
                        {"image", image},
                        {"at", at(width - 122, y)},
                        {"bind", std::string("setting:") + setting}});
        // The switches are 26 high, so a step of 34 leaves 8 pixels between them.
        y += 34;
    }
    return list;
}

json mixerElements(const KitRecipe& kit, const Layout& layout)
{
    json list = json::array();
    const auto channels = channelsOf(kit);
    // Collected in channel order, so the index r below gives the same row as the labels in
    // mixerPage.
    std::vector<std::string> returns;
    for (const auto& channel : channels)
        if (channel.scope == "return")
            returns.push_back(channel.id);
    for (int i = 0; i < (int)channels.size(); ++i)
    {
        const auto& channel = channels[(size_t)i];
        const std::string c = channel.control();
        const int x = layout.stripLeft + i * layout.stripWidth;

        // What a strip holds depends on its scope. Every channel has an output, an effect, a fader
        // and a level; pan, solo and sends are for buses, mute is missing on the master, and the
        // meter is missing on returns, where mixerPage draws no slot for it either.
        list.push_back({{"type", "menu"},
                        {"id", "output." + c},
                        {"image", "slotMenu"},
                        {"at", at(x + 6, 88)},
                        {"list", "outputs"},
                        {"bind", c + ".output"},
                        {"showValue", true},
                        {"routeAll", true},
                        {"textOffset", at(-5, 0)}});
        list.push_back({{"type", "menu"},
                        {"id", "effect." + c},
                        {"image", "effectMenu"},
                        {"at", at(x + 6, 114)},
                        {"list", "effects"},
                        {"slot", c + ".0"},
                        {"showValue", true},
                        {"textOffset", at(9, 0)},
                        {"tip", channel.name + " effect"}});
        if (channel.scope == "bus")
            list.push_back({{"type", "filmstrip"},
                            {"id", "pan." + c},
                            {"image", "pan"},
                            {"at", at(x + (layout.stripWidth - 32) / 2 + 6, 142)},
                            {"bind", c + ".pan"},
                            {"tip", channel.name + " pan"}});
        list.push_back({{"type", "filmstrip"},
                        {"id", "fader." + c},
                        {"image", "fader"},
                        {"at", at(x + 14, 200)},
                        {"bind", c + ".volume"},
                        {"tip", channel.name + " level"}});
        const auto meter = stripMeterArea(layout, i);
        if (channel.scope != "return")
            list.push_back({{"type", "meter"},
                            {"id", "meter." + c},
                            {"style", "bar"},
                            {"meter", c},
                            {"channel", "stereo"},
                            {"at", at(meter.getX(), meter.getY())},
                            {"size", json::array({meter.getWidth(), meter.getHeight()})},
                            {"colour", "#FF4CD07A"},
                            {"ladder", "#40000000"},
                            {"peakHoldMs", 800}});
        if (channel.scope != "master")
            list.push_back({{"type", "button"},
                            {"id", "mute." + c},
                            {"image", "mute"},
                            {"at", at(x + 8, 396)},
                            {"bind", c + ".mute"},
                            {"tip", "Mute " + channel.name}});
        // Mute covers 8 to 38 of the strip and solo the 30 pixels that end 8 before its right
        // edge. They need a strip at least 76 wide to stay apart.
        if (channel.scope == "bus")
            list.push_back({{"type", "button"},
                            {"id", "solo." + c},
                            {"image", "solo"},
                            {"at", at(x + layout.stripWidth - 38, 396)},
                            {"bind", c + ".solo"},
                            {"tip", "Solo " + channel.name + " (Shift: add, Alt: all)"}});
        list.push_back({{"type", "value"},
                        {"id", "level." + c},
                        {"bind", c + ".volume"},
                        {"rect", rect(x + 4, 424, layout.stripWidth - 8, 18)}});
        // One knob for each pair of bus and return, with names like
        // "bus:kick_in.send:reverb_short". A kit without returns simply gets none.
        if (channel.scope == "bus")
            for (int r = 0; r < (int)returns.size(); ++r)
                list.push_back({{"type", "filmstrip"},
                                {"id", "send." + c + "." + returns[(size_t)r]},
                                {"image", "send"},
                                {"at", at(x + (layout.stripWidth - 32) / 2, 490 + 54 * r)},
                                {"bind", c + ".send:" + returns[(size_t)r]},
                                {"tip", channel.name + " send"}});
    }
    return list;
}

json groovesElements(const FactorySkinLook& look)
{
    // Four equal columns fill the browser's width of width - 48; the division may leave up to 3
    // pixels over.
    const int column = (width - 48) / 4;
    return json::array({{{"type", "filebrowser"},
                         {"id", "grooveBrowser"},
                         {"rect", rect(24, 70, width - 48, 466)},
                         {"columns", json::array({column, column, column, column})},
                         {"rowHeight", 24},
                         {"colour", hex(look.accent)}},
                        {{"type", "button"},
                         {"id", "addGrooves"},
                         {"text", "ADD GROOVES"},
                         {"rect", rect(24, 556, 150, 30)},
                         {"action", "addGrooves"},
                         {"tip", "Add MIDI files or folders to User Grooves"}}});
}
} // namespace

FactorySkinLook grandeLook()
{
    FactorySkinLook look;
    look.title = "DorvGrande";
    look.subtitle = "Ten pieces in a large room";
    look.ground = 0xff14181e;
    look.panel = 0xff1e252e;
    look.bar = 0xff0f1216;
    look.accent = 0xffe0a040;
    look.text = 0xffe6e8ea;
    look.dim = 0xff8a939e;
    look.drum = 0xff3c4a5a;
    look.metal = 0xffb4903e;
    // Each pad names a piece by its id in the recipe. There is one for each of the kit's ten
    // pieces, the number the subtitle gives, so a new piece needs a pad here and a new subtitle.
    look.pads = {{"crash", 130, 140, 58}, {"stick", 262, 180, 22}, {"hihat", 130, 345, 48}, {"snare", 300, 350, 52},
                 {"tom1", 430, 150, 50},  {"tom2", 590, 150, 50},  {"kick", 500, 335, 68},  {"tom3", 690, 340, 58},
                 {"ride", 850, 160, 66},  {"crash2", 990, 150, 54}};
    return look;
}

FactorySkinLook grooveLook()
{
    FactorySkinLook look;
    look.title = "DorvGroove";
    look.subtitle = "Eight pieces, close and dry";
    look.ground = 0xff1c1714;
    look.panel = 0xff2a221d;
    look.bar = 0xff141110;
    look.accent = 0xff58c4b0;
    look.text = 0xffece6e0;
    look.dim = 0xff9a8f86;
    look.drum = 0xff6a4a34;
    look.metal = 0xffc2a060;
    look.pads = {{"crash", 140, 145, 56}, {"stick", 270, 185, 22}, {"hihat", 130, 345, 46}, {"snare", 300, 350, 50},
                 {"tom1", 460, 160, 52},  {"kick", 530, 335, 68},  {"tom2", 720, 335, 58},  {"ride", 870, 160, 66}};
    return look;
}

std::vector<std::pair<std::string, std::string>> factorySkin(const KitRecipe& kit, const FactorySkinLook& look)
{
    // Worked out once and shared, so the pictures and the element positions cannot be based on
    // different cell or strip widths.
    const auto layout = layoutFor(kit);
    std::vector<std::pair<std::string, std::string>> files;
    json images = json::object();
    // Encodes a picture and records it under its name in one step, so each name listed in "images"
    // has its file. Frame count and direction are written only where they differ from a single
    // picture and a vertical stack.
    const auto add = [&](const std::string& name, const juce::Image& image, int frames = 1, bool horizontal = false)
    {
        const auto file = name + ".png";
        files.emplace_back(file, png(image));
        json entry = {{"file", file}};
        if (frames > 1)
            entry["frames"] = frames;
        if (horizontal)
            entry["horizontal"] = true;
        images[name] = entry;
    };
    add("main", kitPage(kit, look, layout));
    add("mixer", mixerPage(kit, look, layout));
    add("grooves", groovesPage(look));
    add("tabKit", twoStateButton(104, 32, "KIT", look, true), 2);
    add("tabMixer", twoStateButton(104, 32, "MIXER", look, true), 2);
    add("tabGrooves", twoStateButton(104, 32, "GROOVES", look, true), 2);
    add("switchHumanize", twoStateButton(104, 26, "HUMANIZE", look, false), 2);
    add("switchAlternate", twoStateButton(104, 26, "ALTERNATE", look, false), 2);
    add("switchDoubleKick", twoStateButton(104, 26, "DOUBLE KICK", look, false), 2);
    add("mute", twoStateButton(30, 20, "M", look, false), 2);
    add("solo", twoStateButton(30, 20, "S", look, false), 2);
    add("play", playButton(look), 2);
    add("mapMenu", menuField(164, 28, look));
    add("variantMenu", menuField(112, 22, look));
    // The width follows the strip, less the 6 pixels that mixerElements leaves on either side.
    add("slotMenu", menuField(layout.stripWidth - 12, 20, look));
    add("effectMenu", menuField(layout.stripWidth - 12, 20, look, "FX"));
    // The 48 must equal knobSize, with which the knob's place and its meter are computed; the 32
    // of pan and send is likewise assumed in mixerElements. All three are laid out side by side,
    // hence the horizontal flag.
    add("knob", knob(48, look, false), knobFrames, true);
    add("pan", knob(32, look, true), knobFrames, true);
    add("send", knob(32, look, false), knobFrames, true);
    add("fader", fader(28, 184, look), faderFrames);
    // One lamp per pad, because the picture's size depends on the radius: the kick's 68 gives a
    // frame of 148 and a picture of 148 by 296.
    for (const auto& pad : look.pads)
        add("lamp." + pad.piece, lamp(pad.radius, look), 2);

    // Built after the last add, because the images object is copied in here and a picture added
    // later would be missing from the description.
    json description = {
        {"format", "halvek-skin"},
        {"canvas", json::array({width, height})},
        {"images", images},
        {"style",
         {{"menuBackground", hex(look.bar)},
          {"menuText", hex(look.text)},
          {"menuHighlight", hex(look.accent)},
          {"menuHighlightText", hex(look.bar)},
          {"valueText", hex(look.text)},
          {"menuFontSize", 14},
          {"valueFontSize", 12},
          {"valuePopup", {{"fill", "#E6101318"}, {"text", hex(look.text)}}}}},
        {"overlay", overlay(look)},
        {"pages",
         json::array(
             {{{"id", "main"}, {"background", {{"image", "main"}}}, {"elements", kitElements(kit, look, layout)}},
              {{"id", "mixer"}, {"background", {{"image", "mixer"}}}, {"elements", mixerElements(kit, layout)}},
              {{"id", "grooves"}, {"background", {{"image", "grooves"}}}, {"elements", groovesElements(look)}}})}};
    files.emplace_back("skin.json", description.dump(2));
    return files;
}
} // namespace halvek::fixtures
