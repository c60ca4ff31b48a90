// The first start to a playing kit, as a new user meets it, on the built standalone program under a private X
// server with a fresh home: the main job's install of the kits, the program's own start-up, a key played and heard
// through the fake audio device, the settings, About and kit manager cards opened and closed with the mouse and with
// Escape, a preset saved under a typed name, the terminate signal, and a second start that finds the kit, the preset
// and a changed control as they were. Then, under a window manager, the menus that stay open until the user closes
// them; and clicks, drags, wheel turns and keys anywhere on the window.
#include "ProgramProcess.h"
#include "RandomWalk.h"
#include "sampler/KitFile.h"
#include "support/RealWindow.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

// After the others: Xlib's macros (None, True, False, ...) would break their headers.
#include "ProgramWindows.h"

namespace halvek::test
{
namespace
{
using Rect = juce::Rectangle<int>;

// A JACK client of the test's own on the named server: two input ports and the loudest sample they took.
class JackEars
{
public:
    explicit JackEars(const std::string& server)
    {
        jack_status_t status{};
        client = jack_client_open("tavu-test-ears", JackOptions(JackNoStartServer | JackServerName), &status,
                                  server.c_str());
        if (client == nullptr)
            return;
        for (int c = 0; c < 2; ++c)
            ports[c] =
                jack_port_register(client, c == 0 ? "in_1" : "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, process, this);
        if (ports[0] == nullptr || ports[1] == nullptr || jack_activate(client) != 0)
        {
            jack_client_close(client);
            client = nullptr;
        }
    }
    ~JackEars()
    {
        if (client != nullptr)
        {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
    JackEars(const JackEars&) = delete;
    JackEars& operator=(const JackEars&) = delete;

    bool open() const { return client != nullptr; }
    bool hasPort(const std::string& name) const { return jack_port_by_name(client, name.c_str()) != nullptr; }
    bool joined(const std::string& from, const std::string& to) const
    {
        const auto* port = jack_port_by_name(client, from.c_str());
        return port != nullptr && jack_port_connected_to(port, to.c_str()) != 0;
    }
    // Joins the port to input c of these ears.
    bool listenTo(const std::string& port, int c)
    {
        return jack_connect(client, port.c_str(), jack_port_name(ports[c])) == 0;
    }
    float loudestDb() const
    {
        const float peak = loudest.load();
        return peak > 0.0f ? 20.0f * std::log10(peak) : -200.0f;
    }

private:
    static int process(jack_nframes_t frames, void* arg)
    {
        auto& self = *static_cast<JackEars*>(arg);
        float peak = self.loudest.load(std::memory_order_relaxed);
        for (auto* port : self.ports)
        {
            const auto* x = static_cast<const float*>(jack_port_get_buffer(port, frames));
            for (jack_nframes_t i = 0; i < frames; ++i)
                peak = std::max(peak, std::isfinite(x[i]) ? std::abs(x[i]) : 0.0f);
        }
        self.loudest.store(peak, std::memory_order_relaxed);
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* ports[2] = {};
    std::atomic<float> loudest{0.0f};
};

constexpr int headerHeight = 60, footerHeight = 32, keysHeight = 78;

bool near(juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

int differing(const juce::Image& a, const juce::Image& b, Rect area, int tolerance = 12)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += near(a.getPixelAt(x, y), b.getPixelAt(x, y), tolerance) ? 0 : 1;
    return n;
}

// Horizontal bands of a menu window's picture that hold text: its rows, top to bottom.
std::vector<Rect> rowBands(const juce::Image& menu)
{
    std::vector<Rect> bands;
    const auto ground = menu.getPixelAt(2, menu.getHeight() / 2);
    int start = -1;
    for (int y = 0; y <= menu.getHeight(); ++y)
    {
        int ink = 0;
        for (int x = menu.getWidth() / 8; y < menu.getHeight() && x < menu.getWidth() * 7 / 8; ++x)
            ink += near(menu.getPixelAt(x, y), ground, 40) ? 0 : 1;
        if (ink > 2 && start < 0)
            start = y;
        else if (ink <= 2 && start >= 0)
        {
            if (y - start >= 5)
                bands.emplace_back(0, start, menu.getWidth(), y - start);
            start = -1;
        }
    }
    return bands;
}

// The page of the kit's skin as the program draws it: the skin description read as the program reads it.
struct SkinFacts
{
    int width = 0, height = 0;
    juce::Image background;
    std::vector<Rect> meters, texts, controls, covered;
    std::vector<Rect> pageButtons; // the buttons that go to another page
    std::vector<Rect> switches;    // the buttons that switch a setting on and off
};

// A member of the kit file, read with the program's own reader.
juce::MemoryBlock memberOf(const juce::File& kitFile, const juce::String& name)
{
    const auto bytes = sampler::readKitMember(kitFile.getFullPathName().toStdString(), name.toStdString());
    return bytes ? juce::MemoryBlock(bytes->data(), bytes->size()) : juce::MemoryBlock();
}

SkinFacts readSkin(const juce::File& kitFile)
{
    SkinFacts facts;
    const auto text = memberOf(kitFile, "skin/skin.json").toString();
    const auto root = juce::JSON::parse(text);
    if (const auto* canvas = root["canvas"].getArray(); canvas != nullptr && canvas->size() == 2)
    {
        facts.width = (int)(*canvas)[0];
        facts.height = (int)(*canvas)[1];
    }
    const auto imageOf = [&](const juce::String& name)
    {
        const auto file = root["images"][juce::Identifier(name.isEmpty() ? "none" : name)]["file"].toString();
        const auto bytes = memberOf(kitFile, "skin/" + file);
        return file.isEmpty() ? juce::Image() : juce::ImageFileFormat::loadFrom(bytes.getData(), bytes.getSize());
    };
    // An element's place on the canvas: its rectangle, or its corner with its size or its picture's frame.
    const auto rectOf = [&](const juce::var& e) -> Rect
    {
        if (const auto* r = e["rect"].getArray(); r != nullptr && r->size() == 4)
            return {(int)(*r)[0], (int)(*r)[1], (int)(*r)[2], (int)(*r)[3]};
        const auto* at = e["at"].getArray();
        if (at == nullptr || at->size() < 2)
            return {};
        if (const auto* size = e["size"].getArray(); size != nullptr && size->size() == 2)
            return {(int)(*at)[0], (int)(*at)[1], (int)(*size)[0], (int)(*size)[1]};
        const auto name = e["image"].toString();
        const auto entry = root["images"][juce::Identifier(name.isEmpty() ? "none" : name)];
        const auto picture = imageOf(name);
        const int frames = std::max(1, (int)entry.getProperty("frames", 1));
        const bool across = (bool)entry.getProperty("horizontal", false);
        return {(int)(*at)[0], (int)(*at)[1], across ? picture.getWidth() / frames : picture.getWidth(),
                across ? picture.getHeight() : picture.getHeight() / frames};
    };
    const auto* pages = root["pages"].getArray();
    if (pages == nullptr || pages->isEmpty())
        return facts;
    const auto& page = pages->getReference(0);
    facts.background = imageOf(page["background"]["image"].toString());
    for (const auto* list : {page["elements"].getArray(), root["overlay"].getArray()})
        if (list != nullptr)
            for (const auto& e : *list)
            {
                const auto type = e["type"].toString();
                const auto r = rectOf(e);
                if (r.isEmpty())
                    continue;
                facts.covered.push_back(r);
                if (type == "meter")
                    facts.meters.push_back(r);
                else if (type == "text" && e["text"].toString().isNotEmpty())
                    facts.texts.push_back(r);
                else if (type == "filmstrip" && e["bind"].toString().isNotEmpty() &&
                         list == page["elements"].getArray())
                    facts.controls.push_back(r);
                if (type == "button" && e["set"].toString().startsWith("ui.page="))
                    facts.pageButtons.push_back(r);
                if (type == "button" && e["bind"].toString().startsWith("setting:"))
                    facts.switches.push_back(r);
            }
    return facts;
}

class StandaloneJourney : public ::testing::Test
{
protected:
    StandaloneJourney()
    {
        home = juce::File(juce::String(dir.path().string())).getChildFile("home");
        home.createDirectory();
        kits = home.getChildFile(".local/share/Halvek/Tavu Drums/Kits");
        peak = juce::File(juce::String(dir.path().string())).getChildFile("peak.txt");
    }

    std::vector<std::pair<std::string, std::string>> environment() const
    {
        const auto script = R"({"types": [{"name": "Fake", "devices": [{"name": "Fake Device", "inputs": 2,
            "outputs": 2, "rates": [48000], "bufferSizes": [256], "bufferSize": 256, "peakFile": ")" +
                            peak.getFullPathName().toStdString() + R"("}]}]})";
        return freshHome(home, {{"HALVEK_FAKE_AUDIO", script}});
    }

    // The main job's install: the two factory kits, written where the program looks for kits; the program opens on
    // one of them by its own start-up.
    void install()
    {
        const auto groove = home.getChildFile("Demo Groove.mid");
        Program tool(
            {TAVU_FACTORY_KITS_TOOL, kits.getFullPathName().toStdString(), groove.getFullPathName().toStdString()},
            environment());
        ASSERT_TRUE(tool.started());
        ASSERT_EQ(tool.wait(240000), std::optional<int>(0));
        for (const char* kit : {"DorvGroove", "DorvGrande"})
        {
            const auto file = kits.getChildFile(juce::String(kit) + ".hkit");
            ASSERT_TRUE(file.existsAsFile()) << file.getFullPathName();
            skins.push_back(readSkin(file));
            ASSERT_GT(skins.back().width, 0) << kit;
            ASSERT_TRUE(skins.back().background.isValid()) << kit;
        }
        skin = skins.front();
    }

    // The private X server and the main job's install, as each journey here begins.
    void begin()
    {
        display = program::openDisplay(std::getenv("DISPLAY"));
        ASSERT_NE(display, nullptr);
        install();
    }

    // The program started with the environment, on to its kit's page; screenshotName keeps the window otherwise.
    void startOnThePage(std::unique_ptr<Program>& program, const std::vector<std::pair<std::string, std::string>>& env,
                        const char* screenshotName)
    {
        program = std::make_unique<Program>(std::vector<std::string>{TAVU_STANDALONE_PROGRAM}, env);
        ASSERT_TRUE(program->started());
        ASSERT_TRUE(waitFor([&] { return showsThePage(); }, 90000))
            << keepAs(screenshotName, window) << ": no factory kit's page showed";
    }

    float loudestDb() const { return peak.existsAsFile() ? peak.loadFileAsString().getFloatValue() : -200.0f; }

    // Clicks keys of the on-screen keyboard, left to right, until the loudest sample heard comes above -30 dBFS; the
    // page as it showed just after the click that was heard goes into `during` when given.
    bool heardAKey(const std::function<float()>& loudest, juce::Image* during = nullptr)
    {
        const int keysTop = headerHeight + skin.height + footerHeight;
        for (int step = 5; step < 20; ++step)
        {
            if (! click(onScreen(skin.width * step / 20.0, keysTop + keysHeight - 12), 80))
                return false;
            juce::Thread::sleep(60);
            if (during != nullptr)
                *during = shot(pageArea());
            if (waitFor([&] { return loudest() > -30.0f; }, 600))
                return true;
        }
        return false;
    }

    // Where the window's inside is now, and the page's scale.
    bool locate()
    {
        const auto found = program::findWindow(display.get(), "Tavu Drums");
        if (! found)
            return false;
        window = found->second;
        scale = (double)window.getWidth() / skin.width;
        return true;
    }
    juce::Point<int> onScreen(double x, double y) const
    {
        return {window.getX() + juce::roundToInt(x * scale), window.getY() + juce::roundToInt(y * scale)};
    }
    // A rectangle of the kit page (canvas coordinates) on the screen.
    Rect pageRect(Rect r) const
    {
        const auto p = onScreen(r.getX(), headerHeight + r.getY());
        return {p.x, p.y, juce::roundToInt(r.getWidth() * scale), juce::roundToInt(r.getHeight() * scale)};
    }
    Rect pageArea() const { return pageRect({0, 0, skin.width, skin.height}); }
    juce::Image shot(Rect area) const { return screenshotOfScreen(area); }

    // Pixels of the page that show the skin's background where no element lies, out of those compared.
    std::pair<int, int> backgroundMatch() const
    {
        const auto area = pageArea();
        const auto seen = shot(area);
        int same = 0, compared = 0;
        for (int y = 4; y < skin.height - 4; y += 9)
            for (int x = 4; x < skin.width - 4; x += 9)
            {
                bool covered = false;
                for (const auto& r : skin.covered)
                    covered = covered || r.expanded(6).contains(x, y);
                if (covered)
                    continue;
                ++compared;
                const auto p = seen.getPixelAt(juce::roundToInt(x * scale), juce::roundToInt(y * scale));
                same += near(p, skin.background.getPixelAt(x, y), 24) ? 1 : 0;
            }
        return {same, compared};
    }
    bool showsThePage()
    {
        for (const auto& candidate : skins)
        {
            skin = candidate;
            if (! locate())
                return false;
            const auto [same, compared] = backgroundMatch();
            if (compared > 50 && same * 10 >= compared * 8)
                return true;
        }
        return false;
    }

    // A press and release of the button (X's number: 1 the left, 3 the right, 4 and 5 the wheel's turns) at a point.
    bool click(juce::Point<int> at, int holdMs = 60, int button = 1)
    {
        if (! movePointer(at))
            return false;
        juce::Thread::sleep(60);
        if (! pressButton(true, button))
            return false;
        juce::Thread::sleep(holdMs);
        return pressButton(false, button);
    }
    bool drag(juce::Point<int> from, juce::Point<int> to)
    {
        if (! movePointer(from) || ! pressButton(true))
            return false;
        for (int i = 1; i <= 10; ++i)
        {
            juce::Thread::sleep(20);
            movePointer(from + (to - from) * i / 10);
        }
        juce::Thread::sleep(60);
        return pressButton(false);
    }

    // The share of the page's pixels that a card or the kit manager over it changed, against the page as it was.
    float coveredShare(int tolerance) const
    {
        const auto now = shot(pageArea());
        int changed = 0, compared = 0;
        for (int y = 2; y < now.getHeight() - 2; y += 7)
            for (int x = 2; x < now.getWidth() - 2; x += 7, ++compared)
                changed += near(now.getPixelAt(x, y), pageShown.getPixelAt(x, y), tolerance) ? 0 : 1;
        return compared > 0 ? (float)changed / (float)compared : 0.0f;
    }
    bool dimmed() const { return coveredShare(5) > 0.5f; }
    bool uncovered() const { return coveredShare(24) < 0.15f; }

    // Opens the settings menu with the mouse and clicks its row of that index (negative: from the bottom).
    bool chooseSettingsRow(int index)
    {
        const auto button = onScreen(skin.width - 16 - 22, 30);
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            if (! click(button))
                return false;
            std::vector<Rect> menus;
            if (! waitFor([&] { return ! (menus = program::popupWindows(display.get())).empty(); }, 3000))
                continue;
            juce::Thread::sleep(400);
            const auto menu = menus.front();
            const auto bands = rowBands(shot(menu));
            const int i = index >= 0 ? index : (int)bands.size() + index;
            if (i >= 0 && i < (int)bands.size())
                return click(menu.getPosition() + bands[(size_t)i].getCentre());
            pressKey("Escape");
            waitFor([&] { return program::popupWindows(display.get()).empty(); }, 2000);
        }
        return false;
    }

    // The card over the dimmed page, found by walking out from the window's centre until the screen shows the page
    // as it was before, dimmed.
    Rect cardOnScreen(const juce::Image& before) const
    {
        const auto seen = shot(window);
        // How much the overlay dims: the header's corner, before and now.
        double num = 0.0, den = 0.0;
        for (int y = 2; y < 40; ++y)
            for (int x = 2; x < 40; ++x)
            {
                const double b = before.getPixelAt(x, y).getPerceivedBrightness();
                num += b * seen.getPixelAt(x, y).getPerceivedBrightness();
                den += b * b;
            }
        const float k = den > 0.0 ? (float)(num / den) : 0.35f;
        const auto dimmedAt = [&](int x, int y)
        {
            const auto b = before.getPixelAt(x, y), now = seen.getPixelAt(x, y);
            return std::abs(now.getRed() - b.getRed() * k) < 7 && std::abs(now.getGreen() - b.getGreen() * k) < 7 &&
                   std::abs(now.getBlue() - b.getBlue() * k) < 7;
        };
        const auto runOfDim = [&](int x, int y, int dx, int dy)
        {
            for (int n = 0; n < 4; ++n)
                if (x + dx * n < 0 || y + dy * n < 0 || x + dx * n >= seen.getWidth() ||
                    y + dy * n >= seen.getHeight() || ! dimmedAt(x + dx * n, y + dy * n))
                    return false;
            return true;
        };
        const int cx = seen.getWidth() / 2, cy = seen.getHeight() / 2;
        std::vector<int> lefts, rights, tops, bottoms;
        for (int d = -40; d <= 40; d += 8)
        {
            int x = cx;
            while (x > 0 && ! runOfDim(x, cy + d, -1, 0))
                --x;
            lefts.push_back(x);
            x = cx;
            while (x < seen.getWidth() - 1 && ! runOfDim(x, cy + d, 1, 0))
                ++x;
            rights.push_back(x);
            int y = cy;
            while (y > 0 && ! runOfDim(cx + d, y, 0, -1))
                --y;
            tops.push_back(y);
            y = cy;
            while (y < seen.getHeight() - 1 && ! runOfDim(cx + d, y, 0, 1))
                ++y;
            bottoms.push_back(y);
        }
        const auto median = [](std::vector<int> v)
        {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        return Rect::leftTopRightBottom(median(lefts), median(tops), median(rights), median(bottoms)) +
               window.getPosition();
    }

    std::string keepAs(const char* name, Rect area) const
    {
        keepScreenshot(shot(area), name);
        return name;
    }

    TempDir dir;
    juce::File home, kits, peak;
    SkinFacts skin;               // of the kit whose page shows
    std::vector<SkinFacts> skins; // of both factory kits
    std::unique_ptr<Display, program::DisplayCloser> display;
    Rect window;
    double scale = 1.0;
    juce::Image pageShown; // the page as it showed before a card came over it
};

TEST_F(StandaloneJourney, FromTheInstallToAPlayingKitAndBackAfterTheTerminateSignal)
{
    TAVU_NEED_WINDOW_SYSTEM();
    begin();
    if (HasFatalFailure())
        return;

    auto program = std::make_unique<Program>(std::vector<std::string>{TAVU_STANDALONE_PROGRAM}, environment());
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(waitFor([&] { return locate(); }, 30000)) << "no window \"Tavu Drums\" appeared";

    // The kit's page shows, not the kit manager, once the kit is in.
    ASSERT_TRUE(waitFor([&] { return showsThePage(); }, 90000))
        << keepAs("journey-first-start.png", window) << ": no factory kit's page showed";
    juce::Thread::sleep(500);
    locate();
    pageShown = shot(pageArea());
    keepAs("journey-kit-page.png", window);

    // The window manager learns the editor's limits: no smaller than three quarters of the page.
    {
        XSizeHints hints{};
        long supplied = 0;
        const auto found = program::findWindow(display.get(), "Tavu Drums");
        ASSERT_TRUE(found);
        ASSERT_NE(XGetWMNormalHints(display.get(), found->first, &hints, &supplied), 0);
        ASSERT_TRUE((hints.flags & PMinSize) != 0 && (hints.flags & PMaxSize) != 0) << hints.flags;
        EXPECT_NEAR(hints.min_width, skin.width * 0.75, 2.0);
        EXPECT_GE(hints.max_width, window.getWidth());
        EXPECT_GT(hints.max_width, hints.min_width);
    }

    // Its labels are drawn.
    const auto before = shot(pageArea());
    for (const auto& r : skin.texts)
    {
        const auto area = pageRect(r) - pageArea().getPosition();
        int ink = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                ink += near(before.getPixelAt(x, y),
                            skin.background.getPixelAt(juce::roundToInt(x / scale), juce::roundToInt(y / scale)), 30)
                           ? 0
                           : 1;
        EXPECT_GT(ink, 10) << "the label at " << r.toString();
    }

    // A key clicked is heard through the device above -30 dBFS, and the page's meters move with it.
    const float quiet = loudestDb();
    EXPECT_LT(quiet, -60.0f) << "nothing played before a key";
    juce::Image during;
    EXPECT_TRUE(heardAKey([&] { return loudestDb(); }, &during)) << "the loudest sample was " << loudestDb() << " dBFS";
    ASSERT_FALSE(skin.meters.empty()) << "the factory kit's page has meters";
    {
        int moved = 0;
        for (const auto& r : skin.meters)
            moved += differing(before, during, pageRect(r) - pageArea().getPosition()) > 4 ? 1 : 0;
        EXPECT_GT(moved, 0) << keepAs("journey-meters.png", pageArea()) << ": no meter moved";
    }

    // A control of the page changed with the mouse, to be found again after the restart.
    ASSERT_FALSE(skin.controls.empty());
    const auto control = pageRect(skin.controls.front());
    const auto controlBefore = shot(control);
    ASSERT_TRUE(drag(control.getCentre(), control.getCentre().translated(0, -juce::roundToInt(50 * scale))));
    juce::Thread::sleep(300);
    const auto controlChanged = shot(control);
    EXPECT_GT(differing(controlBefore, controlChanged, control.withZeroOrigin()), 20) << "the control moved";

    // A switch of the page clicked changes once; the Return key after it leaves it as the click left it (a click that
    // gave the switch the keyboard made Return click it again).
    {
        ASSERT_FALSE(skin.switches.empty()) << "the factory kit's page has switches";
        const auto button = pageRect(skin.switches.front());
        const auto off = shot(button);
        ASSERT_TRUE(click(button.getCentre()));
        juce::Thread::sleep(300);
        const auto on = shot(button);
        EXPECT_GT(differing(off, on, button.withZeroOrigin()), 20) << keepAs("journey-switch.png", window);
        ASSERT_TRUE(pressKey("Return"));
        juce::Thread::sleep(300);
        EXPECT_LE(differing(on, shot(button), button.withZeroOrigin()), 4)
            << keepAs("journey-switch-return.png", window) << ": Return after the click changed the switch";
        // Nor does it click a button of the header that the window gave the keyboard to.
        EXPECT_TRUE(program::popupWindows(display.get()).empty())
            << keepAs("journey-switch-return-menu.png", window) << ": Return after the click opened a menu";
        // Clicked again, for the rest of the journey to find the page as it was.
        ASSERT_TRUE(click(button.getCentre()));
        juce::Thread::sleep(300);
        EXPECT_LE(differing(off, shot(button), button.withZeroOrigin()), 4);
        movePointer(window.getPosition() + juce::Point<int>(4, window.getHeight() - 4));
        juce::Thread::sleep(300);
    }

    // Settings and About from the settings menu, the kit manager from its row: each opens over the page with the
    // mouse, and goes with Escape and with the mouse.
    struct Card
    {
        const char* what;
        int row;
    };
    // The settings menu: the product's rows (Manage Kits..., User Manual, Collapse), then Settings..., About... and
    // the news row last.
    for (const auto& card : {Card{"Settings", -3}, Card{"About", -2}, Card{"Kit manager", -6}})
    {
        for (const bool escape : {true, false})
        {
            const auto pageBefore = shot(window);
            pageShown = shot(pageArea());
            ASSERT_TRUE(chooseSettingsRow(card.row)) << card.what;
            ASSERT_TRUE(waitFor([&] { return program::popupWindows(display.get()).empty() && dimmed(); }, 3000))
                << keepAs("journey-card.png", window) << ": " << card.what << " did not open";
            juce::Thread::sleep(300);
            keepAs((juce::String("journey-") + card.what + ".png").toRawUTF8(), window);
            const bool manager = std::string(card.what) == "Kit manager";
            if (escape)
                ASSERT_TRUE(pressKey("Escape"));
            else if (manager)
            {
                // The kit manager's close glyph, top right of its card.
                const int cardWidth = std::min(920, skin.width - 16);
                const int top = std::max((skin.height - 555) / 2, 8);
                ASSERT_TRUE(click(onScreen(skin.width / 2 - cardWidth / 2 + cardWidth - 36, headerHeight + top + 36)));
            }
            else
            {
                // About goes with a click beside it; the settings card only with its close glyph, 27 design pixels
                // in from its top right corner.
                const auto shown = cardOnScreen(pageBefore);
                ASSERT_TRUE(click(onScreen(12, headerHeight + skin.height - 12)));
                if (! waitFor([&] { return uncovered(); }, 600))
                {
                    ASSERT_FALSE(shown.isEmpty());
                    ASSERT_TRUE(click({shown.getRight() - juce::roundToInt(27 * scale),
                                       shown.getY() + juce::roundToInt(27 * scale)}));
                }
            }
            EXPECT_TRUE(waitFor([&] { return uncovered(); }, 3000))
                << keepAs("journey-card-left.png", window) << ": " << card.what << " stayed open after "
                << (escape ? "Escape" : "the mouse");
        }
    }

    // A preset saved under a typed name, from the preset bar's menu: "Save As..." is the seventh row from the bottom.
    {
        pageShown = shot(pageArea());
        ASSERT_TRUE(click(onScreen(skin.width / 2.0, 30)));
        std::vector<Rect> menus;
        ASSERT_TRUE(waitFor([&] { return ! (menus = program::popupWindows(display.get())).empty(); }, 3000));
        juce::Thread::sleep(400);
        const auto bands = rowBands(shot(menus.front()));
        ASSERT_GE(bands.size(), 8u);
        ASSERT_TRUE(click(menus.front().getPosition() + bands[bands.size() - 7].getCentre()));
        ASSERT_TRUE(waitFor([&] { return program::popupWindows(display.get()).empty() && dimmed(); }, 3000))
            << keepAs("journey-save.png", window);
        juce::Thread::sleep(300);
        for (const char* key : {"M", "y", "space", "F", "E", "T", "space", "K", "i", "c", "k"})
        {
            const bool upper = juce::CharacterFunctions::isUpperCase((juce::juce_wchar)key[0]) && key[1] == 0;
            ASSERT_TRUE(upper ? pressKey(juce::String(key).toLowerCase().toRawUTF8(), false, true) : pressKey(key));
            juce::Thread::sleep(30);
        }
        keepAs("journey-save-typed.png", window);
        ASSERT_TRUE(pressKey("Return"));
        // The card closes once the preset is written; a sanitizer build writes it slowly.
        ASSERT_TRUE(waitFor([&] { return uncovered(); }, 10000)) << keepAs("journey-save-left.png", window);
    }
    juce::Array<juce::File> presets;
    ASSERT_TRUE(waitFor(
        [&]
        {
            presets = home.findChildFiles(juce::File::findFiles, true, "*.tdpreset");
            return ! presets.isEmpty();
        },
        3000));
    ASSERT_EQ(presets.size(), 1);
    EXPECT_EQ(presets[0].getFileName(), "My FET Kick.tdpreset");
    juce::Thread::sleep(300);
    const auto presetBar = Rect(onScreen(skin.width / 2.0 - 100, 12), onScreen(skin.width / 2.0 + 100, 48));
    const auto presetShown = shot(presetBar);

    // The terminate signal stores what the close button stores, and the program ends.
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20000), std::optional<int>(0)) << "the program did not end on SIGTERM";
    const auto settings = home.getChildFile(".config/Halvek/Tavu Drums/Tavu Drums.settings");
    ASSERT_TRUE(settings.existsAsFile());
    EXPECT_TRUE(settings.loadFileAsString().contains("filterState"));
    program.reset();

    // Started again: the kit, the preset and the changed control are back.
    program = std::make_unique<Program>(std::vector<std::string>{TAVU_STANDALONE_PROGRAM}, environment());
    ASSERT_TRUE(waitFor([&] { return showsThePage(); }, 90000)) << keepAs("journey-second-start.png", window);
    juce::Thread::sleep(800);
    keepAs("journey-restored.png", window);
    EXPECT_LE(differing(controlChanged, shot(control), control.withZeroOrigin()), 20) << "the control as it was left";
    EXPECT_LE(differing(presetShown, shot(presetBar), presetBar.withZeroOrigin()), 20) << "the preset's name";
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20000), std::optional<int>(0));
}

// The session the program keeps in its settings file: "filterState", the framework's Base64 form of the state.
juce::File settingsFileIn(const juce::File& home)
{
    return home.getChildFile(".config/Halvek/Tavu Drums/Tavu Drums.settings");
}

juce::ValueTree keptSession(const juce::File& settings)
{
    const auto xml = juce::parseXML(settings);
    if (xml == nullptr)
        return {};
    for (const auto* value : xml->getChildWithTagNameIterator("VALUE"))
        if (value->getStringAttribute("name") == "filterState")
        {
            juce::MemoryBlock state;
            if (! state.fromBase64Encoding(value->getStringAttribute("val")))
                return {};
            return juce::ValueTree::readFromData(state.getData(), state.getSize());
        }
    return {};
}

bool keepSession(const juce::File& settings, const juce::ValueTree& session)
{
    auto xml = juce::parseXML(settings);
    if (xml == nullptr)
        return false;
    juce::MemoryBlock state;
    {
        juce::MemoryOutputStream out(state, false);
        session.writeToStream(out);
    }
    for (auto* value : xml->getChildWithTagNameIterator("VALUE"))
        if (value->getStringAttribute("name") == "filterState")
        {
            value->setAttribute("val", state.toBase64Encoding());
            return settings.replaceWithText(xml->toString());
        }
    return false;
}

// The active slot's fields and parameters in a session.
juce::ValueTree activeSlot(const juce::ValueTree& session, const juce::Identifier& type)
{
    const int active = session.getProperty("activeSlot", 0);
    int ordinal = 0;
    for (const auto& child : session)
        if (child.hasType(type) && ordinal++ == active)
            return type == juce::Identifier("SLOT_PARAMS") ? child.getChild(0) : child;
    return {};
}

juce::var paramValue(const juce::ValueTree& session, const juce::String& id)
{
    return activeSlot(session, "SLOT_PARAMS").getChildWithProperty("id", id).getProperty("value");
}

// A session left with MASTER at -16.8 dB, every stored host parameter off its default and a mix of the playing kit's
// own, as a user leaves the program: quit and started again, the program holds them all and saves them as they were,
// with its window open the whole time.
TEST_F(StandaloneJourney, MasterTheHostParametersAndTheMixComeBackAfterAQuitAndARestart)
{
    TAVU_NEED_WINDOW_SYSTEM();
    begin();
    if (HasFatalFailure())
        return;
    const auto settings = settingsFileIn(home);
    std::unique_ptr<Program> program;
    startOnThePage(program, environment(), "restart-first.png");
    if (HasFatalFailure())
        return;
    juce::Thread::sleep(500);
    program->signal(SIGTERM);
    ASSERT_EQ(program->wait(20000), std::optional<int>(0));
    auto session = keptSession(settings);
    ASSERT_TRUE(session.isValid()) << settings.loadFileAsString();
    auto params = activeSlot(session, "SLOT_PARAMS");
    ASSERT_TRUE(params.isValid()) << session.toXmlString();

    struct Edit
    {
        const char* id;
        juce::var value;
    };
    const Edit edits[] = {{"output", -16.8},   {"rules", "Monophonic"}, {"humanize", 0.0},    {"alternate", 0.0},
                          {"doubleKick", 0.0}, {"fades", 0.0},          {"grooveSpeed", "x2"}};
    for (const auto& edit : edits)
    {
        auto param = params.getChildWithProperty("id", edit.id);
        ASSERT_TRUE(param.isValid()) << edit.id << " in " << params.toXmlString();
        ASSERT_NE(param.getProperty("value"), edit.value) << edit.id << " starts off its default";
        param.setProperty("value", edit.value, nullptr);
    }
    // Values of the buses and the return both factory kits have.
    const juce::String mix = R"({"Mixed":{"master":{"volume":-4.5},"buses":{"oh":{"volume":-7.3,"pan":0.25},)"
                             R"("kick_in":{"mute":true},"snare_top":{"sends":{"reverb_short":{"level":-12.5}}}}}})";
    activeSlot(session, "SLOT_FIELDS").setProperty("mix", mix, nullptr);
    ASSERT_TRUE(keepSession(settings, session));

    startOnThePage(program, environment(), "restart-second.png");
    if (HasFatalFailure())
        return;
    // A few seconds of ticks, the editor's among them, before the program saves again.
    juce::Thread::sleep(3000);
    program->signal(SIGTERM);
    ASSERT_EQ(program->wait(20000), std::optional<int>(0));
    const auto again = keptSession(settings);
    ASSERT_TRUE(again.isValid());
    for (const auto& edit : edits)
    {
        const auto value = paramValue(again, edit.id);
        if (edit.value.isString())
            EXPECT_EQ(value.toString(), edit.value.toString()) << edit.id;
        else
            EXPECT_NEAR((double)value, (double)edit.value, 1.0e-4) << edit.id;
    }
    const auto kept = juce::JSON::parse(activeSlot(again, "SLOT_FIELDS").getProperty("mix").toString())["Mixed"];
    EXPECT_NEAR((double)kept["master"]["volume"], -4.5, 1.0e-4);
    EXPECT_NEAR((double)kept["buses"]["oh"]["volume"], -7.3, 1.0e-4);
    EXPECT_NEAR((double)kept["buses"]["oh"]["pan"], 0.25, 1.0e-4);
    EXPECT_TRUE((bool)kept["buses"]["kick_in"]["mute"]);
    EXPECT_NEAR((double)kept["buses"]["snare_top"]["sends"]["reverb_short"]["level"], -12.5, 1.0e-4)
        << juce::JSON::toString(kept);
}

// Under a window manager, as on every desktop: a menu opened on a window that has been still for a while, and left
// open, stays until the user closes it. (The framework frees a still window's paint buffer and, painting again, sets
// the window's bounds once more; the manager's answer closed the open menus, most often within seconds.)
TEST_F(StandaloneJourney, UnderAWindowManagerAMenuStaysOpenUntilTheUserClosesIt)
{
    TAVU_NEED_WINDOW_SYSTEM();
    const juce::File managerProgram("/usr/bin/openbox");
    if (! managerProgram.existsAsFile())
    {
        if (std::getenv("TAVU_REQUIRE_DISPLAY") != nullptr)
            FAIL() << "no window manager: scripts/setup.sh installs openbox";
        GTEST_SKIP() << "openbox is not installed";
    }
    begin();
    if (HasFatalFailure())
        return;

    Program manager({managerProgram.getFullPathName().toStdString(), "--sm-disable"}, environment());
    ASSERT_TRUE(manager.started());
    // The fake audio device's own default device.
    std::unique_ptr<Program> program;
    startOnThePage(program, freshHome(home, {{"HALVEK_FAKE_AUDIO", "1"}}), "menu-first-start.png");
    if (HasFatalFailure())
        return;

    // From here on the window stays where it is: the manager has no cause to configure it.
    juce::Thread::sleep(1000);
    const auto client = program::findWindow(display.get(), "Tavu Drums");
    ASSERT_TRUE(client);
    XSelectInput(display.get(), client->first, StructureNotifyMask);
    XSync(display.get(), False);

    const auto menuShown = [&] { return ! program::popupWindows(display.get()).empty(); };
    int closedAlone = 0;
    constexpr int rounds = 8;
    for (int round = 0; round < rounds; ++round)
    {
        // The window still for longer than the framework keeps a still window's paint buffer, then the menu.
        juce::Thread::sleep(4000);
        ASSERT_TRUE(locate());
        ASSERT_TRUE(click(onScreen(skin.width - 16 - 22, 30)));
        if (! waitFor(menuShown, 3000))
        {
            ++closedAlone;
            continue;
        }
        // Nobody touches anything for six seconds: the menu is still there.
        if (waitFor([&] { return ! menuShown(); }, 6000))
        {
            ++closedAlone;
            continue;
        }
        ASSERT_TRUE(pressKey("Escape"));
        ASSERT_TRUE(waitFor([&] { return ! menuShown(); }, 3000)) << "Escape closes the menu";
    }
    EXPECT_EQ(closedAlone, 0) << "of " << rounds << " menus, " << closedAlone << " closed by themselves";
    // Each configure event of the still window closes the menus open then.
    int configured = 0;
    XEvent event{};
    while (XCheckTypedWindowEvent(display.get(), client->first, ConfigureNotify, &event))
        ++configured;
    EXPECT_EQ(configured, 0) << "the window manager configured the still window";

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20000), std::optional<int>(0)) << "the program did not end on SIGTERM";
}

// Under a window manager, the window keeps its shape and its place: the first window shown is already the program's
// window (not a small empty one before it); a resize of one side by the manager, as a script or a tiling desktop gives,
// brings the other side along, so that header, page and keys fill the window with no band beside them; and the
// window's inside stays where it was through Collapse and Expand.
TEST_F(StandaloneJourney, UnderAWindowManagerTheWindowKeepsItsShapeAndItsPlace)
{
    TAVU_NEED_WINDOW_SYSTEM();
    const juce::File managerProgram("/usr/bin/openbox");
    if (! managerProgram.existsAsFile())
    {
        if (std::getenv("TAVU_REQUIRE_DISPLAY") != nullptr)
            FAIL() << "no window manager: scripts/setup.sh installs openbox";
        GTEST_SKIP() << "openbox is not installed";
    }
    begin();
    if (HasFatalFailure())
        return;
    Program manager({managerProgram.getFullPathName().toStdString(), "--sm-disable"}, environment());
    ASSERT_TRUE(manager.started());
    // The manager has taken over the screen once it holds the root window's redirection.
    ASSERT_TRUE(waitFor(
        [&]
        {
            XWindowAttributes root{};
            XGetWindowAttributes(display.get(), DefaultRootWindow(display.get()), &root);
            return (root.all_event_masks & SubstructureRedirectMask) != 0;
        },
        10000));

    // Every frame the manager maps from here on, at the size it had then: the manager frames each window it shows.
    XSelectInput(display.get(), DefaultRootWindow(display.get()), SubstructureNotifyMask);
    XSync(display.get(), False);
    std::map<Window, Rect> sizes;
    std::vector<Rect> mapped;
    const auto readEvents = [&]
    {
        while (XPending(display.get()) > 0)
        {
            XEvent e{};
            XNextEvent(display.get(), &e);
            if (e.type == CreateNotify && e.xcreatewindow.parent == DefaultRootWindow(display.get()))
                sizes[e.xcreatewindow.window] = {e.xcreatewindow.width, e.xcreatewindow.height};
            else if (e.type == ConfigureNotify && e.xconfigure.event == DefaultRootWindow(display.get()))
                sizes[e.xconfigure.window] = {e.xconfigure.width, e.xconfigure.height};
            else if (e.type == MapNotify && e.xmap.event == DefaultRootWindow(display.get()) &&
                     e.xmap.override_redirect == False)
                mapped.push_back(sizes[e.xmap.window]);
        }
    };
    std::unique_ptr<Program> program;
    startOnThePage(program, freshHome(home, {{"HALVEK_FAKE_AUDIO", "1"}}), "shape-first-start.png");
    if (HasFatalFailure())
        return;
    juce::Thread::sleep(1000);
    readEvents();
    ASSERT_TRUE(locate());
    const auto first = window;
    ASSERT_FALSE(mapped.empty());
    for (const auto& frame : mapped)
        EXPECT_TRUE(frame.getWidth() >= first.getWidth() * 3 / 4 && frame.getHeight() >= first.getHeight() * 3 / 4)
            << "a window of " << frame.getWidth() << " x " << frame.getHeight() << " showed before the program's "
            << first.getWidth() << " x " << first.getHeight();

    const auto client = program::findWindow(display.get(), "Tavu Drums");
    ASSERT_TRUE(client);
    const double ratio = (double)first.getWidth() / first.getHeight();
    // The page and its header reach the window's right edge: the column just inside it is not the window's empty
    // ground, and the page shows its background at the scale the window's width gives.
    const auto filled = [&](const char* name)
    {
        const auto seen = shot(window);
        int empty = 0;
        const int x = seen.getWidth() - 4;
        const int bottom = juce::roundToInt((headerHeight + skin.height) * scale);
        for (int y = 4; y < bottom; y += 3)
            empty += seen.getPixelAt(x, y).getBrightness() < 0.02f ? 1 : 0;
        const auto [same, compared] = backgroundMatch();
        const bool full = empty * 10 < bottom / 3 && compared > 50 && same * 10 >= compared * 8;
        if (! full)
            keepAs(name, window);
        return full;
    };
    struct Resize
    {
        const char* what;
        int dw, dh;
    };
    for (const auto& resize :
         {Resize{"wider", 120, 0}, Resize{"lower", 0, -90}, Resize{"narrower and higher", -60, 40}})
    {
        ASSERT_TRUE(locate());
        const auto before = window;
        XResizeWindow(display.get(), client->first, (unsigned)(before.getWidth() + resize.dw),
                      (unsigned)(before.getHeight() + resize.dh));
        XSync(display.get(), False);
        // Settled: a size other than before that keeps the first window's shape.
        const bool settled = waitFor(
            [&]
            {
                return locate() && window.getWidth() != before.getWidth() &&
                       std::abs(window.getWidth() - window.getHeight() * ratio) <= 2.0;
            },
            5000);
        juce::Thread::sleep(500);
        ASSERT_TRUE(locate());
        EXPECT_TRUE(settled) << resize.what << ": " << before.getWidth() << " x " << before.getHeight() << " became "
                             << window.getWidth() << " x " << window.getHeight();
        if (resize.dw != 0 && resize.dh == 0)
        {
            EXPECT_GT(window.getWidth(), before.getWidth()) << "the side the manager changed stays changed";
        }
        if (resize.dh != 0 && resize.dw == 0)
        {
            EXPECT_LT(window.getHeight(), before.getHeight()) << "the side the manager changed stays changed";
        }
        EXPECT_TRUE(filled((juce::String("shape-") + resize.what + ".png").toRawUTF8()))
            << resize.what << ": the page does not fill the window's width";
    }

    // Collapse, then Expand, twice: the window's inside stays where it was.
    ASSERT_TRUE(locate());
    const auto expanded = window;
    for (int round = 0; round < 2; ++round)
    {
        // The settings menu's fourth row from the bottom: Collapse, and Expand once collapsed.
        ASSERT_TRUE(chooseSettingsRow(-4));
        ASSERT_TRUE(waitFor([&] { return locate() && window.getHeight() < expanded.getHeight() / 2; }, 5000))
            << keepAs("shape-collapse.png", window) << ": the window did not collapse";
        juce::Thread::sleep(500);
        ASSERT_TRUE(locate());
        EXPECT_EQ(window.getPosition(), expanded.getPosition()) << "collapsed, round " << round;
        ASSERT_TRUE(chooseSettingsRow(-4));
        ASSERT_TRUE(waitFor([&] { return locate() && window.getHeight() == expanded.getHeight(); }, 5000))
            << keepAs("shape-expand.png", window) << ": the window did not expand";
        juce::Thread::sleep(500);
        ASSERT_TRUE(locate());
        EXPECT_EQ(window.getPosition(), expanded.getPosition()) << "expanded again, round " << round;
    }
    EXPECT_TRUE(filled("shape-expanded.png")) << "the page after Expand";

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20000), std::optional<int>(0)) << "the program did not end on SIGTERM";
}

// Somebody who clicks, drags, turns the wheel and presses keys anywhere on the window, without a plan, in an order
// a fixed seed gives (the same each run), going to each of the skin's pages in turn: whatever page, menu, card or
// dialog that reaches, the program keeps running and showing its window, and it still ends on the terminate signal.
// In the suite's pass under the sanitizers, a fault on the way ends it too.
TEST_F(StandaloneJourney, ClicksDragsWheelAndKeysAnywhereLeaveItRunning)
{
    TAVU_NEED_WINDOW_SYSTEM();
    begin();
    if (HasFatalFailure())
        return;
    std::unique_ptr<Program> program;
    startOnThePage(program, environment(), "anywhere-first-start.png");
    if (HasFatalFailure())
        return;
    juce::Thread::sleep(500);

    juce::Random random(20261220);
    WalkLog done;
    ASSERT_FALSE(skin.pageButtons.empty()) << "the kit's skin has no buttons to its pages";
    constexpr int actions = 300, perPage = 50;
    for (int i = 0; i < actions; ++i)
    {
        ASSERT_TRUE(program->running()) << "the program ended after " << i << " actions; the last:" << done.last();
        if (i % perPage == 0)
        {
            // Whatever is open closes, and the next page shows.
            for (int k = 0; k < 2; ++k)
                ASSERT_TRUE(pressKey("Escape"));
            const auto& button = skin.pageButtons[(size_t)(i / perPage) % skin.pageButtons.size()];
            done.add("Escape twice, then the page button at " + std::to_string(button.getX()) + "," +
                     std::to_string(button.getY()));
            ASSERT_TRUE(click(pageRect(button).getCentre()));
            juce::Thread::sleep(300);
        }
        const auto step = WalkStep::next(random, {window.getWidth(), window.getHeight()});
        done.add(step.describe());
        const auto at = window.getPosition() + step.at;
        bool sent = true;
        switch (step.kind)
        {
        case WalkStep::drag:
            sent = drag(at, at + step.by);
            break;
        case WalkStep::wheelUp:
            sent = click(at, 0, 4);
            break;
        case WalkStep::wheelDown:
            sent = click(at, 0, 5);
            break;
        case WalkStep::escape:
            sent = pressKey("Escape");
            break;
        case WalkStep::rightClick:
            sent = click(at, 60, 3);
            break;
        case WalkStep::doubleClick:
            sent = click(at, 20) && click(at, 20);
            break;
        case WalkStep::clickThenThreeAndReturn:
            sent = click(at) && pressKey("3") && pressKey("Return");
            break;
        case WalkStep::click:
            sent = click(at);
            break;
        }
        ASSERT_TRUE(sent) << "the X server took no input";
        juce::Thread::sleep(120);
    }
    ASSERT_TRUE(program->running()) << "the program ended after the last action; the last:" << done.last();
    keepAs("anywhere-last.png", window);
    for (int i = 0; i < 3; ++i)
        pressKey("Escape");
    EXPECT_TRUE(waitFor([&] { return locate(); }, 5000)) << "its window is gone";
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20000), std::optional<int>(0)) << "the program did not end on SIGTERM";
}

// A user who runs a JACK server: the program, started with nothing set up, plays through it. Its two outputs show
// under the program's own name, joined to the server's playback ports, and a key clicked on the page is heard at them.
// The server runs the dummy backend under a name of its own, without real-time scheduling.
TEST_F(StandaloneJourney, OnAJackServerItsOutputsJoinThePlaybackUnderItsNameAndAKeyIsHeard)
{
    TAVU_NEED_WINDOW_SYSTEM();
    const juce::File jackd("/usr/bin/jackd");
    ASSERT_TRUE(jackd.existsAsFile()) << "no JACK server: scripts/setup.sh installs jackd2";
    begin();
    if (HasFatalFailure())
        return;
    const std::string server = "tavu-test-" + std::to_string(::getpid());
    const std::vector<std::pair<std::string, std::string>> onServer{{"JACK_DEFAULT_SERVER", server},
                                                                    {"JACK_NO_AUDIO_RESERVATION", "1"}};
    Program jack({jackd.getFullPathName().toStdString(), "--no-realtime", "--name", server, "-d", "dummy", "-r",
                  "48000", "-p", "256"},
                 freshHome(home, onServer));
    ASSERT_TRUE(jack.started());
    // The client library tells of every failed try to reach the server while it starts.
    jack_set_error_function([](const char*) {});
    std::unique_ptr<JackEars> ears;
    ASSERT_TRUE(waitFor(
        [&]
        {
            ears = std::make_unique<JackEars>(server);
            return ears->open();
        },
        20000))
        << "the JACK server did not start";

    std::unique_ptr<Program> program;
    startOnThePage(program, freshHome(home, onServer), "jack-first-start.png");
    if (HasFatalFailure())
        return;
    const std::string outputs[2] = {"Tavu Drums:out_1", "Tavu Drums:out_2"};
    ASSERT_TRUE(waitFor([&] { return ears->hasPort(outputs[0]) && ears->hasPort(outputs[1]); }, 20000))
        << "no outputs named \"" << outputs[0] << "\" on the server";
    EXPECT_TRUE(ears->joined(outputs[0], "system:playback_1"));
    EXPECT_TRUE(ears->joined(outputs[1], "system:playback_2"));
    for (int c = 0; c < 2; ++c)
        ASSERT_TRUE(ears->listenTo(outputs[c], c));

    juce::Thread::sleep(500);
    EXPECT_LT(ears->loudestDb(), -60.0f) << "something played before a key";
    EXPECT_TRUE(heardAKey([&] { return ears->loudestDb(); }))
        << keepAs("jack-key.png", window) << ": the loudest sample was " << ears->loudestDb() << " dBFS";

    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20000), std::optional<int>(0)) << "the program did not end on SIGTERM";
    ears.reset();
    jack.signal(SIGTERM);
    jack.wait(10000);
}
} // namespace
} // namespace halvek::test
