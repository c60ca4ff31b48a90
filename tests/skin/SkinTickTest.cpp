/*
 * Drives a SkinView's tick with chosen times and checks what it does with hits, meter levels, gain
 * reduction, kit swaps, page requests and the drum map. Tests put their input into the live kit,
 * the effect or the map fields first and then call tickAt, which is when the page reads it. Each
 * test owns the view that page() returns, and so the view is gone before the fixture it refers to.
 * The C library's open and stat calls are also replaced for the whole test program, and count
 * calls on a thread that has switched counting on.
 */
#include "skin/SkinView.h"

#include "fx/Module.h"
#include "kithost/ControlsRig.h"
#include "kithost/KitSurface.h"
#include "kits/FakeKitHost.h"
#include "platform/FileFacts.h"
#include "skin/SheetButton.h"
#include "skin/SkinCache.h"
#include "skin/SkinFixture.h"
#include "skin/SkinWidgets.h"
#include "skin/SpriteFixture.h"
#include "state/ParamSet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

// Counts the files the calling thread opens or asks about while armed: the page's tick must touch no file.
namespace
{
// Both are per thread, so files that other threads read at the same time, such as those loading
// pictures, don't add to the count.
thread_local bool countingDisk = false;
thread_local int diskCalls = 0;
// RTLD_NEXT searches the libraries after the one that calls, so a wrapper gets the C library's
// function and not itself, which would recurse without end. F has to be the exact type of the
// named function, as the cast checks nothing.
template <typename F> F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFunction = int (*)(const char*, int, ...);

// The mode argument is there only with O_CREAT or O_TMPFILE, but reading it as an int is harmless.
int countedOpen(OpenFunction real, const char* path, int flags, va_list args)
{
    // Takes a va_list because a variadic function can't hand its "..." on to another. The mode is
    // passed on in any case; the real function looks at it only for flags that create a file.
    const auto mode = static_cast<mode_t>(va_arg(args, int));
    if (countingDisk)
        ++diskCalls;
    return real(path, flags, mode);
}
} // namespace

// C linkage and the library's own name make the linker bind the program's calls to this
// definition. The real function is looked up once, at the first call, and kept in a static. Calls
// are counted before they are made, so a failed open counts too.
extern "C" int open(const char* path, int flags, ...)
{
    static const auto real = next<OpenFunction>("open");
    va_list args;
    va_start(args, flags);
    const int result = countedOpen(real, path, flags, args);
    va_end(args);
    return result;
}
extern "C" int open64(const char* path, int flags, ...)
{
    static const auto real = next<OpenFunction>("open64");
    va_list args;
    va_start(args, flags);
    const int result = countedOpen(real, path, flags, args);
    va_end(args);
    return result;
}
// Asking about a file touches the disk as much as opening it does, so it counts as well. The real
// function sets the result and errno, and both reach the caller unchanged.
extern "C" int stat64(const char* path, struct stat64* out)
{
    if (countingDisk)
        ++diskCalls;
    static const auto real = next<int (*)(const char*, struct stat64*)>("stat64");
    return real(path, out);
}
extern "C" int stat(const char* path, struct stat* out)
{
    if (countingDisk)
        ++diskCalls;
    static const auto real = next<int (*)(const char*, struct stat*)>("stat");
    return real(path, out);
}

namespace halvek::drums::skin
{
namespace
{
// An effect whose gain-reduction meter reads what the test sets.
class ReducingEffect final : public fx::Module
{
public:
    // Meter 0 is the reduction and any other reads 0. The field is read at each call, so a test's
    // new value holds from the next tick without telling the page.
    float meterValue(int meter) const override { return meter == 0 ? reductionDb : 0.0f; }
    float reductionDb = 0.0f;
};

// A page over the controls rig's kit (pieces kick and snare; meter points "master" and the mono "bus:kick"); the
// kick's one variant has the articulations "hit" and "rim".
class SkinTickTest : public ::testing::Test
{
protected:
    // The place in a list is the number that the tests use: piece 0 is the kick, and its
    // articulations are 0 for "hit" and 1 for "rim". The live variants are 0, the kick's only one,
    // and -1 for none.
    SkinTickTest()
    {
        juce::MessageManager::getInstance();
        test::writePng(folder.file("lamp.png"), test::spriteSheet(20, 20, 3, false));
        test::writePng(folder.file("ladder.png"), test::spriteSheet(20, 10, 5, false));
        auto& kick = rig.mix.kit->pieces[0];
        kick.variants.resize(1);
        kick.variants[0].articulations = {{"hit", "Hit", {}, {}}, {"rim", "Rim", {}, {}}};
        auto live = std::make_shared<test::FakeLiveKit>(rig.mix.kit);
        live->variants = {0, -1};
        rig.kits.swapTo(live);
        // The 1 is the uid that the insert below gets, which is how "reduction:master.0" comes to
        // read this effect. Only a pointer is kept here; the fixture owns the effect.
        live->effects[1] = &effect;
        const State::ScopedQuiet quiet(rig.mix.state);
        rig.mix.state.inserts.set(R"({"master":[{"uid":1,"type":"fet_comp"}]})", {});
        rig.inserts.reload();
    }
    // No view is left by now, since each belonged to its test's body; what remains is to let the
    // shared cache finish its work.
    ~SkinTickTest() override { sharedSkinCache().waitIdle(5000); }

    // The elements go inside the page "main". morePages goes after that page's closing brace, so
    // its text has to start with a comma. The mouse query reads the fixture's mouseDown through
    // this, so a view must not outlive the fixture.
    std::unique_ptr<SkinView> page(const std::string& elements, const std::string& morePages = {})
    {
        folder.write("skin.json",
                     R"({"format":"halvek-skin","canvas":[400,300],"images":{"lamp":{"file":"lamp.png","frames":3},)"
                     R"("ladder":{"file":"ladder.png","frames":5}},"pages":[{"id":"main","elements":[)" +
                         elements + "]}" + morePages + "]}");
        auto skin = loadSkin(folder.file("skin.json"));
        EXPECT_TRUE(skin.errors.empty()) << (skin.errors.empty() ? "" : skin.errors.front());
        auto view = std::make_unique<SkinView>(surface, params, std::move(skin));
        view->forceArtVisible(false);
        view->mouseHeld = [this] { return mouseDown; };
        return view;
    }

    static SkinView::Item& item(SkinView& view, const std::string& id)
    {
        for (const auto& placed : view.placedItems())
            if (placed->element.id == id)
                return *placed;
        throw std::runtime_error("no item " + id);
    }
    template <typename Widget> static Widget& widget(SkinView& view, const std::string& id)
    {
        auto* found = dynamic_cast<Widget*>(item(view, id).widget.get());
        if (found == nullptr)
            throw std::runtime_error("wrong widget " + id);
        return *found;
    }

    // Only records the hit in the live kit's ring. Nothing lights until the next tickAt, which
    // also gives the light its starting time.
    void play(int piece, int articulation, int velocity)
    {
        sampler::NoteEvent event;
        event.piece = piece;
        event.articulation = articulation;
        event.velocity = velocity;
        rig.kits.live->ring.record(event);
    }

    test::SkinFolder folder;
    test::ControlsRig rig;
    KitSurface& surface = rig.surface;
    ParamSet params{nullptr, "PARAMS"};
    ReducingEffect effect;
    bool mouseDown = false;
};

// A list of elements without its brackets, so that a test can add more after a comma. "soft"
// scales with the velocity, "hard" is at full brightness for any hit, and "rim" answers one
// articulation only.
constexpr const char* lamps =
    R"({"type":"image","id":"soft","image":"lamp","at":[0,0],"frame":0,
        "light":[{"pieces":["kick"],"frame":2,"holdMs":100,"byVelocity":true}]},
       {"type":"image","id":"hard","image":"lamp","at":[30,0],"frame":0,
        "light":[{"piece":"kick","frame":1,"holdMs":100,"byVelocity":false}]},
       {"type":"image","id":"rim","image":"lamp","at":[60,0],"frame":0,
        "light":[{"pieces":["kick"],"articulations":["rim"],"frame":2,"holdMs":100}]})";

TEST_F(SkinTickTest, LightsTakeTheirBrightnessFromTheVelocityAndHoldTheBrighterHit)
{
    auto view = page(lamps);
    struct Case
    {
        int velocity;
        float soft, hard;
    };
    double now = 1000;
    // The curve is 0.35 + 0.65 * (velocity / 127) ^ 1.3. Velocity 127 gives 1, velocity 0 still
    // gives 0.35, so that the softest hit can be seen, and 64 gives about 0.62.
    for (const auto& c :
         {Case{127, 1.0f, 1.0f}, Case{0, 0.35f, 1.0f}, Case{64, 0.35f + 0.65f * std::pow(64 / 127.0f, 1.3f), 1.0f}})
    {
        SCOPED_TRACE(c.velocity);
        now += 1000; // every earlier light has gone out
        play(0, 0, c.velocity);
        view->tickAt(now);
        EXPECT_FLOAT_EQ(item(*view, "soft").brightness, c.soft);
        EXPECT_FLOAT_EQ(item(*view, "hard").brightness, c.hard);
        EXPECT_EQ(widget<SheetPicture>(*view, "soft").frame(), 2);
        EXPECT_EQ(widget<SheetPicture>(*view, "hard").frame(), 1);
    }

    // A soft hit 50 ms after a loud one keeps the loud one's brightness and holds 100 ms past the later hit.
    now += 1000;
    play(0, 0, 127);
    view->tickAt(now);
    play(0, 0, 0);
    view->tickAt(now + 50);
    EXPECT_FLOAT_EQ(item(*view, "soft").brightness, 1.0f);
    // The first hit alone would end at now + 100. The second, at now + 50, moves the end to now +
    // 150, which is why the light is still on at 149 and off at 151.
    EXPECT_EQ(item(*view, "soft").litUntil, now + 150);
    view->tickAt(now + 149);
    EXPECT_EQ(widget<SheetPicture>(*view, "soft").frame(), 2);
    view->tickAt(now + 151);
    EXPECT_EQ(widget<SheetPicture>(*view, "soft").frame(), 0) << "the light went out after its hold";

    // A light that lists articulations ignores the piece's other ones; hits on other pieces light nothing.
    EXPECT_EQ(widget<SheetPicture>(*view, "rim").frame(), 0);
    // Articulation 1 is "rim"; all hits before this one were articulation 0.
    play(0, 1, 100);
    view->tickAt(now + 1000);
    EXPECT_EQ(widget<SheetPicture>(*view, "rim").frame(), 2);
    play(1, 0, 100);
    // Two seconds after the rim hit its light is long out, so a lit frame here could only come
    // from the hit on the snare.
    view->tickAt(now + 3000);
    EXPECT_EQ(widget<SheetPicture>(*view, "rim").frame(), 0);
    EXPECT_EQ(widget<SheetPicture>(*view, "hard").frame(), 0);
}

TEST_F(SkinTickTest, HitsPlayedBeforeThePageExistedLightNothing)
{
    // The hit is in the ring before the view is built. A new page has to start at the ring's
    // present end, or opening the editor would flash every recent hit.
    play(0, 0, 127);
    auto view = page(lamps);
    view->tickAt(10);
    EXPECT_EQ(widget<SheetPicture>(*view, "hard").frame(), 0);
    play(0, 0, 127);
    view->tickAt(20);
    EXPECT_EQ(widget<SheetPicture>(*view, "hard").frame(), 1);
}

TEST_F(SkinTickTest, BarMetersFollowTheirPointOnTheirOwnScale)
{
    // Covers the ways to pick a level: both channels, the loudest one when no channel is named,
    // one channel's rms, a point that does not exist, and a picture whose frames are the scale.
    auto view = page(R"({"type":"meter","id":"stereo","style":"bar","meter":"bus:kick","channel":"stereo",
                          "at":[0,0],"size":[11,60]},
                         {"type":"meter","id":"loudest","style":"bar","meter":"master","at":[20,0],"size":[4,60],
                          "orientation":"horizontal"},
                         {"type":"meter","id":"rms","style":"bar","meter":"master","mode":"rms","channel":1,
                          "at":[30,0],"size":[4,60]},
                         {"type":"meter","id":"gone","style":"bar","meter":"bus:none","at":[40,0],"size":[4,60]},
                         {"type":"meter","id":"ladder","image":"ladder","meter":"master","at":[50,0]})");
    auto& bank = rig.kits.live->meterBank;
    // Row 0 of the bank is the master and row 1 the kick bus. The values are linear gains: 0.5 is
    // about -6 dB, 0.1 is -20 dB.
    bank.row(1).peak[0][0] = 0.5f; // -6 dB on the mono kick bus
    bank.row(0).peak[1][0] = 0.1f; // -20 dB on the master's right channel
    bank.row(0).rms[1][0] = 0.01f; // -40 dB
    view->tickAt(100);

    // The scale runs from -60 to 0 dB over the height, rounded to whole pixels. At height 60 each
    // dB is one pixel: -6 dB gives 54, -20 dB gives 40 and -40 dB gives 20.
    const auto bar = [](double db, int h) { return static_cast<float>(std::lround(h * (db + 60.0) / 60.0)); };
    auto& stereo = widget<BarMeter>(*view, "stereo");
    EXPECT_EQ(stereo.level, bar(20 * std::log10(0.5), 60));
    EXPECT_EQ(stereo.secondLevel, stereo.level) << "a mono point shows the same level in both bars";
    EXPECT_EQ(widget<BarMeter>(*view, "loudest").level, bar(-20, 60)) << "the height scales a horizontal one too";
    EXPECT_EQ(widget<BarMeter>(*view, "rms").level, bar(-40, 60));
    EXPECT_EQ(widget<BarMeter>(*view, "gone").level, 0.0f);
    // Five frames are four steps: -20 dB is two thirds of the scale, 4 * 40 / 60 = 2.67, which
    // rounds to frame 3.
    EXPECT_EQ(widget<SheetPicture>(*view, "ladder").frame(), static_cast<int>(std::lround(4 * 40.0 / 60.0)));

    // Levels fall with the followers' decay once no new peaks come.
    view->tickAt(100 + 320);
    EXPECT_LT(widget<BarMeter>(*view, "loudest").level, bar(-20, 60));
    // Five meters stand on the page, yet only three taps are held: meters that read the same thing
    // share one.
    EXPECT_EQ(rig.surface.meterTapCount.load(), 3) << "one tap per point";
    view.reset();
    EXPECT_EQ(rig.surface.meterTapCount.load(), 0) << "taps go with their page";
}

TEST_F(SkinTickTest, APeakMarkerHoldsThenFallsSixtyPixelsASecond)
{
    // Works on a bar alone, without a page. The last argument of setLevels is the time in ms, and
    // the marker moves only when that is called.
    BarMeter meter(juce::Colours::white);
    meter.setBounds(0, 0, 4, 100);
    meter.peakHoldMs = 500;
    meter.setLevels(50, -1, 0);
    // The lower level does not start the hold again: it runs from the 50 at time 0 and ends at
    // 500.
    meter.setLevels(10, -1, 100);
    EXPECT_EQ(meter.peak, 50.0f);
    meter.setLevels(10, -1, 500);
    EXPECT_EQ(meter.peak, 50.0f);
    // 100 ms past the hold at 60 pixels a second is a fall of 6, from 50 to 44. At 1100 it is 600
    // ms and 36 pixels, which leaves 14.
    meter.setLevels(10, -1, 600);
    EXPECT_FLOAT_EQ(meter.peak, 44.0f);
    meter.setLevels(10, -1, 1100);
    EXPECT_FLOAT_EQ(meter.peak, 14.0f);
    // The fall alone would take the marker 90 pixels down to -40; it stops at the bar's level of
    // 10.
    meter.setLevels(10, -1, 2000);
    EXPECT_FLOAT_EQ(meter.peak, 10.0f) << "never below the bar";
    meter.setLevels(30, -1, 2100);
    EXPECT_FLOAT_EQ(meter.peak, 30.0f) << "a louder bar takes the marker up at once";
}

TEST_F(SkinTickTest, AReductionMeterSmoothsTowardsTheEffectsReduction)
{
    // "gr" is smoothed and "now" is not, so "now" can be checked after a single tick. "none" names
    // a slot without an effect and has to stay at 0.
    auto view = page(R"({"type":"meter","id":"gr","style":"bar","mode":"reduction","meter":"reduction:master.0",
                          "range":[-20,0],"smoothMs":100,"at":[0,0],"size":[4,100]},
                         {"type":"meter","id":"now","style":"bar","mode":"reduction","meter":"reduction:master.0",
                          "range":[-20,0],"orientation":"horizontal","at":[10,0],"size":[50,4]},
                         {"type":"meter","id":"none","style":"bar","mode":"reduction","meter":"reduction:master.5",
                          "range":[-20,0],"at":[70,0],"size":[4,100]})");
    effect.reductionDb = -6.0f;
    EXPECT_FLOAT_EQ(surface.gainReduction("reduction:master.0"), -6.0f);
    view->tickAt(1000);
    // The share of the range is 6 / 20 = 0.3, and a horizontal reduction bar uses its width of 50,
    // which gives 15.
    EXPECT_EQ(widget<BarMeter>(*view, "now").level, 15.0f) << "-6 dB of a range from -20: 0.3 of its width";
    EXPECT_EQ(widget<BarMeter>(*view, "none").level, 0.0f);

    effect.reductionDb = 0.0f;
    view->tickAt(1016);
    effect.reductionDb = -20.0f;
    // Read before the next tick, so it is still the value reached at 1016, though the effect
    // already reports -20 dB.
    const float before = item(*view, "gr").reduction;
    view->tickAt(1116);
    const float after = item(*view, "gr").reduction;
    // -20 dB is the full range, a target of 1. In one time constant of 100 ms the meter covers 1 -
    // 1/e = 0.632 of the way that was left, so the check holds wherever the meter stood before.
    EXPECT_NEAR((after - before) / (1.0f - before), 1.0f - std::exp(-1.0f), 1e-4) << "63 % of the step in 100 ms";
}

TEST_F(SkinTickTest, AKitSwappedWhileTheMouseIsHeldRebuildsAfterRelease)
{
    auto view = page(lamps);
    view->tickAt(0);
    // The widget's address serves as its identity: it stays the same as long as the page is not
    // rebuilt.
    const auto* before = item(*view, "soft").widget.get();
    mouseDown = true;
    rig.kits.swapTo(std::make_shared<test::FakeLiveKit>(rig.mix.kit));
    // With the button down the user may be dragging a widget, and a rebuild would destroy it in
    // mid-drag. The new kit is noticed but the rebuild waits for the first tick after the release.
    view->tickAt(16);
    EXPECT_EQ(item(*view, "soft").widget.get(), before);
    mouseDown = false;
    view->tickAt(32);
    EXPECT_NE(item(*view, "soft").widget.get(), before);
}

TEST_F(SkinTickTest, EachGroovePageRequestShowsTheGroovesPage)
{
    auto view = page(lamps, R"(,{"id":"grooves","elements":[]})");
    view->tickAt(0);
    EXPECT_EQ(view->shownPage(), "main");
    // The second round shows that every step of the counter is a request, not only the first. The
    // ticks come at 16, 32, 48 and 64 ms.
    for (int round = 0; round < 2; ++round)
    {
        ++surface.grooveChangeCounter;
        view->tickAt(16.0 * (2 * round + 1));
        EXPECT_EQ(view->shownPage(), "grooves");
        view->applySet("ui.page", "main");
        // The counter has not moved since the last tick, so the page chosen by hand stays. A
        // request that was not used up would pull the user back to the grooves.
        view->tickAt(16.0 * (2 * round + 2));
        EXPECT_EQ(view->shownPage(), "main");
    }
}

TEST_F(SkinTickTest, AnUnchangedPageRepaintsNothing)
{
    auto view = page(std::string(lamps) + R"(,{"type":"meter","id":"bars","style":"bar","meter":"master",
        "channel":"stereo","peakHoldMs":500,"at":[0,40],"size":[11,60]},
        {"type":"button","id":"toggle","text":"A","rect":[100,0,30,20],"toggle":"ui.a"},
        {"type":"meter","id":"gr","style":"bar","mode":"reduction","meter":"reduction:master.0",
         "range":[-20,0],"smoothMs":100,"at":[200,0],"size":[4,100]})");
    view->setVisible(true);
    effect.reductionDb = -3.0f;
    // 2000 ms are twenty time constants of the 100 ms smoothing, so what is left of the step is
    // far below a pixel.
    for (int t = 0; t < 2000; t += 16)
        view->tickAt(t);                      // the reduction meter settles
    auto* counter = new test::RepaintCounter; // the page owns it
    view->setCachedComponentImage(counter);
    counter->count = 0; // installing it repaints once
    // Thirteen ticks, from 2000 to 2192, with nothing new to show.
    for (int t = 2000; t < 2200; t += 16)
        view->tickAt(t);
    EXPECT_EQ(counter->count, 0);

    play(0, 0, 127);
    view->tickAt(2200);
    EXPECT_GT(counter->count, 0) << "the counter sees a light";
}
// The map's hooks as the processor fills them, over plain values.
struct MapFields
{
    juce::String text, name = "GM";
    bool user = false;
    int cc = 4;
    bool invert = false;

    // The hooks keep this, so the object has to stay where it is for as long as the maps may call
    // them. setMap replaces text, name and user together, so the getters never mix two maps.
    void connect(DrumMaps& maps)
    {
        maps.text = [this] { return text; };
        maps.mapName = [this] { return name; };
        maps.mapUser = [this] { return user; };
        maps.hihatCC = [this] { return cc; };
        maps.invertCC = [this] { return invert; };
        maps.setMap = [this](const juce::String& t, const juce::String& n, bool u)
        {
            text = t;
            name = n;
            user = u;
        };
    }
};

class SkinMapButtonsTest : public SkinTickTest
{
protected:
    // The base constructor has already put the live kit in place. The mapping gives the kick note
    // 60 in slot 0 and note 0 in slot 1, and the live kit uses it by its index, the last in the
    // list. The hooks are connected before select, so that whatever it reads or writes goes
    // through fields.
    SkinMapButtonsTest()
    {
        auto& kit = *rig.mix.kit;
        test::addMapping(kit, "GM", {{"kick", {60, 0}}});
        rig.kits.live->mapping = static_cast<int>(kit.mappings.size()) - 1;
        fields.connect(surface.drumMaps());
        surface.drumMaps().select("GM");
    }

    // "map:kick.0" names a piece and one of its note slots. The mapping has nothing for the snare,
    // so "none" shows what a button without a note looks like. "learn" is tied to slot 1 of the
    // kick.
    std::unique_ptr<SkinView> buttons()
    {
        return page(R"({"type":"button","id":"note","image":"lamp","at":[0,0],"showValue":true,"list":"notes",
                         "bind":"map:kick.0"},
                        {"type":"button","id":"low","image":"lamp","at":[0,30],"showValue":true,"list":"notes",
                         "bind":"map:kick.1"},
                        {"type":"button","id":"none","image":"lamp","at":[0,60],"showValue":true,"list":"notes",
                         "bind":"map:snare.0"},
                        {"type":"menu","id":"map","image":"lamp","at":[30,0],"showValue":true,"list":"mapPresets"},
                        {"type":"button","id":"invert","image":"lamp","at":[60,0],"action":"invertCC"},
                        {"type":"button","id":"learn","image":"lamp","at":[90,0],"action":"learn trigger=kick slot=1"},
                        {"type":"button","id":"learnCC","image":"lamp","at":[120,0],"action":"learnCC"})");
    }

    MapFields fields;
};

TEST_F(SkinMapButtonsTest, NoteMapAndLearnButtonsShowTheMap)
{
    auto view = buttons();
    view->tickAt(1000);
    // Octaves count from -2: note 60 is 60 / 12 - 2 = 3, so C3, and note 0 is C-2. Note 0 is a
    // valid note and must not be taken for a missing one, which shows as "----".
    EXPECT_EQ(widget<SheetButton>(*view, "note").label, "C3");
    EXPECT_EQ(widget<SheetButton>(*view, "low").label, "C-2");
    EXPECT_EQ(widget<SheetButton>(*view, "none").label, "----");

    auto& map = widget<SheetButton>(*view, "map");
    EXPECT_EQ(map.label, "Map: General MIDI");
    EXPECT_EQ(map.getTooltip(), "Built-in map: General MIDI");
    EXPECT_FALSE(map.dot);
    surface.drumMaps().assignNote("kick", 0, 62);
    view->tickAt(1016);
    EXPECT_EQ(widget<SheetButton>(*view, "note").label, "D3");
    EXPECT_EQ(map.getTooltip(), "Built-in map: General MIDI, with unsaved changes");
    EXPECT_TRUE(map.dot);

    EXPECT_FALSE(widget<SheetButton>(*view, "invert").getToggleState());
    fields.invert = true;
    view->tickAt(1032);
    EXPECT_TRUE(widget<SheetButton>(*view, "invert").getToggleState());

    // A learning button blinks at 2 Hz on the tick's clock; another target leaves it off.
    auto& maps = surface.drumMaps();
    // The target is a piece, a slot and whether a controller is being learned. This one matches
    // the "learn" button in both piece and slot.
    maps.learnTarget = {"kick", 1, false};
    for (const auto& [ms, on] :
         {std::pair{2000.0, true}, {2249.0, true}, {2250.0, false}, {2499.0, false}, {2500.0, true}})
    {
        // The phase comes from the tick's time alone: on during the first 250 ms of each 500, so
        // 2249 is still on, 2250 is off and 2500 is on again.
        view->tickAt(ms);
        EXPECT_EQ(widget<SheetButton>(*view, "learn").getToggleState(), on) << ms;
        EXPECT_FALSE(widget<SheetButton>(*view, "learnCC").getToggleState());
    }
    maps.learnTarget = {"kick", 0, false};
    // 3000 is the start of a lit phase, so the button is dark because the slot differs and not
    // because of the blink.
    view->tickAt(3000);
    EXPECT_FALSE(widget<SheetButton>(*view, "learn").getToggleState());
    maps.learnTarget = {"", 0, true};
    view->tickAt(3000);
    EXPECT_TRUE(widget<SheetButton>(*view, "learnCC").getToggleState());
}

// The map button asks at every tick whether the map has unsaved changes: with a user map current, 600 ticks in the
// editor's no-disk scope open and ask about no file, and a save still clears the mark.
TEST_F(SkinMapButtonsTest, TicksOfAMapButtonTouchNoFile)
{
    auto& maps = surface.drumMaps();
    // The folder has to be set before the save, which writes the map there. Saving under a name
    // also makes that user map the current one.
    maps.userFolder = folder.file("maps");
    maps.userFolder.createDirectory();
    ASSERT_TRUE(maps.saveUserMap("Mine"));
    auto view = buttons();
    {
        const FileFacts::Scope noDiskReads;
        view->tickAt(0);
    }
    auto& map = widget<SheetButton>(*view, "map");
    EXPECT_EQ(map.getTooltip(), "Your map: Mine");

    maps.assignNote("kick", 0, 64);
    {
        const FileFacts::Scope noDiskReads;
        // One tick after the edit runs before counting starts, so what is counted is the steady
        // state with unsaved changes.
        view->tickAt(16);
        diskCalls = 0;
        countingDisk = true;
        // 600 ticks of 16 ms run up to 9616 ms; the later tick at 20000 still moves the clock
        // forward.
        for (int tick = 0; tick < 600; ++tick)
            view->tickAt(32.0 + 16.0 * tick);
        // Switched off before any check, so files the test framework may open are not counted.
        countingDisk = false;
    }
    EXPECT_EQ(diskCalls, 0);
    EXPECT_EQ(map.getTooltip(), "Your map: Mine, with unsaved changes");

    // Saving writes a file, so it happens outside the scope; the tick after it has to learn of the
    // save without asking the disk.
    ASSERT_TRUE(maps.saveCurrent());
    {
        const FileFacts::Scope noDiskReads;
        view->tickAt(20000);
    }
    EXPECT_EQ(map.getTooltip(), "Your map: Mine");
    EXPECT_FALSE(map.dot);
}

// A drop zone shows its user sample's name and overview, and where a hit on it plays now at the piece's pitch.
TEST_F(SkinTickTest, ADropZoneFollowsItsSamplesHits)
{
    auto& kit = *rig.mix.kit;
    // The piece has to be a user piece before the page is built over the kit.
    kit.pieces[1].type = PieceType::user;
    auto view = page(R"({"type":"dropzone","id":"zone","image":"lamp","rect":[0,0,100,20],"piece":"snare"})");
    auto& zone = widget<DropZone>(*view, "zone");
    view->tickAt(0);
    EXPECT_TRUE(zone.name.isEmpty());

    // Stands in for reading the sample: it ignores the path and returns an empty sound with an
    // overview of two values, so the file need not exist.
    rig.kits.live->onUserSound = [](int, const std::string&)
    {
        UserSound made;
        made.sound = std::make_unique<sampler::PieceSound>();
        made.overview = {0.5f, 1.0f};
        return made;
    };
    surface.requestUserSample(1, "/samples/clap.wav");
    // Loads may finish on another thread, so each pass sleeps for 1 ms. The limit of 5000 passes,
    // at least five seconds, keeps a stuck load from hanging the run.
    for (int i = 0; i < 5000 && (surface.hasJob() || surface.queued() > 0); ++i)
    {
        surface.loadVariant();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Stops the test if the sample was not applied, as the checks below would then fail for a
    // reason that is hard to see.
    ASSERT_EQ(surface.userSamples().applied[1], "/samples/clap.wav");
    view->tickAt(100);
    EXPECT_EQ(zone.name, "clap.wav");
    EXPECT_EQ(zone.peaks, (std::vector<float>{0.5f, 1.0f}));
    // No hit was played on the piece, and -1 stands for no position to show.
    EXPECT_EQ(zone.playhead, -1.0);
}
} // namespace
} // namespace halvek::drums::skin
