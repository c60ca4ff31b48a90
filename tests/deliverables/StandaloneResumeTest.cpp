// The kit manager's downloads across two starts of the built standalone program, as a new user meets them: on a
// private X server with a fresh home and a content store on this machine, the first start offers both factory kits,
// a click on "Download selected" starts them, the program ends while the first kit's second part is on its way, and
// the next start goes on with the download by itself, without a click, until both kits are on the disk.
#include "content/StoreFixture.h"
#include "support/RealWindow.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

#include "ProgramProcess.h"
// After the others: Xlib's macros (None, True, False, ...) would break their headers.
#include "ProgramWindows.h"

namespace halvek::test
{
namespace
{
using Rect = juce::Rectangle<int>;

const juce::Colour gold(0xffc9a04a), activeBar(0xff6aa56f), pausedBar(0xff8b9197);

bool near(juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

// Pixels of the colour that lie in rows of at least 40 of them, as a progress bar's are.
int barPixels(const juce::Image& image, juce::Colour colour)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        int run = 0;
        for (int x = 0; x <= image.getWidth(); ++x)
        {
            if (x < image.getWidth() && near(image.getPixelAt(x, y), colour, 8))
                ++run;
            else
            {
                n += run >= 40 ? run : 0;
                run = 0;
            }
        }
    }
    return n;
}

// The kit manager's main pill as the screen shows it while it can be pressed: the gold outline of a pill 216 pixels
// wide, centred in the window; its middle, in the image's pixels.
std::optional<juce::Point<int>> mainPill(const juce::Image& shot)
{
    const int middle = shot.getWidth() / 2;
    std::vector<int> rows;
    for (int y = 0; y < shot.getHeight(); ++y)
    {
        int run = 0, longest = 0, end = 0;
        for (int x = std::max(middle - 130, 0); x < std::min(middle + 130, shot.getWidth()); ++x)
        {
            run = near(shot.getPixelAt(x, y), gold, 16) ? run + 1 : 0;
            if (run > longest)
            {
                longest = run;
                end = x;
            }
        }
        if (longest >= 170 && longest <= 220 && std::abs(end - longest / 2 - middle) <= 6)
            rows.push_back(y);
    }
    if (rows.size() < 2 || rows.back() - rows.front() < 40 || rows.back() - rows.front() > 50)
        return std::nullopt;
    return juce::Point<int>(middle, (rows.front() + rows.back()) / 2);
}

class StandaloneResume : public ::testing::Test
{
protected:
    StandaloneResume() : shop(std::chrono::seconds(280))
    {
        home = juce::File(juce::String(shop.dir.path().string())).getChildFile("home");
        home.createDirectory();
        kits = home.getChildFile(".local/share/Halvek/Tavu Drums/Kits");
        // DorvGrande in two parts of about 600 KB, DorvGroove in one.
        shop.addParts(2, 300000);
        shop.addParts(1);
        shop.serveManifest({{"DorvGrande", "DorvGrande.hkit", {0, 1}}, {"DorvGroove", "DorvGroove.hkit", {2}}});
    }

    std::vector<std::pair<std::string, std::string>> environment() const
    {
        return freshHome(home, {{"TAVU_CONTENT_MANIFEST", shop.manifestUrl()},
                                {"HALVEK_FAKE_AUDIO", R"({"types": [{"name": "Fake", "devices": [{"name": "Fake Device",
                    "inputs": 2, "outputs": 2, "rates": [48000], "bufferSizes": [256], "bufferSize": 256}]}]})"}});
    }

    // What the program's window shows now; invalid while it has none.
    juce::Image windowShot() const
    {
        const auto found = program::findWindow(display.get(), "Tavu Drums");
        if (! found)
            return {};
        window = found->second;
        return screenshotOfScreen(window);
    }

    std::string keepAs(const char* name) const
    {
        keepScreenshot(windowShot(), name);
        return name;
    }

    std::unique_ptr<Program> start() const
    {
        return std::make_unique<Program>(std::vector<std::string>{TAVU_STANDALONE_PROGRAM}, environment());
    }

    StoreFixture shop;
    juce::File home, kits;
    std::unique_ptr<Display, program::DisplayCloser> display;
    mutable Rect window;
};

TEST_F(StandaloneResume, ADownloadLeftWhenTheProgramEndedGoesOnByItselfAtTheNextStart)
{
    TAVU_NEED_WINDOW_SYSTEM();
    display = program::openDisplay(std::getenv("DISPLAY"));
    ASSERT_NE(display, nullptr);

    // The first start: nothing installed, the kit manager fills the window and offers both kits once the store has
    // answered. The second part of DorvGrande comes only as far as its first 100 KB.
    const auto held = shop.partPath(1);
    shop.store.holdAfter(held, 100 * 1024);
    auto program = start();
    ASSERT_TRUE(program->started());
    std::optional<juce::Point<int>> pill;
    ASSERT_TRUE(waitFor([&] { return (pill = mainPill(windowShot())).has_value(); }, 60000))
        << keepAs("resume-first-start.png") << ": the kit manager's pill never offered the kits";
    ASSERT_TRUE(movePointer(window.getPosition() + *pill));
    juce::Thread::sleep(100);
    ASSERT_TRUE(pressButton(true));
    juce::Thread::sleep(60);
    ASSERT_TRUE(pressButton(false));
    ASSERT_TRUE(shop.store.waitForRequests(held, 1, std::chrono::seconds(30))) << keepAs("resume-clicked.png");
    // The first part is on the disk: the tile shows a running download.
    EXPECT_TRUE(waitFor([&] { return barPixels(windowShot(), activeBar) > 300; }, 10000))
        << keepAs("resume-first-run.png") << ": no running download shows";

    // The program ends mid-download, as the window's close button ends it.
    program->signal(SIGTERM);
    ASSERT_EQ(program->wait(20000), std::optional<int>(0)) << "the program did not end on SIGTERM";
    program.reset();
    EXPECT_EQ(kits.getChildFile(".download-queue").loadFileAsString(), "DorvGrande\r\nDorvGroove");
    EXPECT_TRUE(kits.getChildFile("DorvGrande.hkit.part").existsAsFile());
    EXPECT_FALSE(kits.getChildFile("DorvGrande.hkit").exists());
    const auto firstParts = shop.store.requestCount(shop.partPath(0));

    // The next start: nobody touches anything, and the second part is asked for again.
    program = start();
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(shop.store.waitForRequests(held, 2, std::chrono::seconds(60)))
        << keepAs("resume-second-start.png") << ": the download did not go on by itself";
    EXPECT_TRUE(waitFor(
        [&]
        {
            const auto shot = windowShot();
            return barPixels(shot, activeBar) > 300 && barPixels(shot, pausedBar) == 0;
        },
        10000))
        << keepAs("resume-going-on.png") << ": the tile does not show the download running";
    keepAs("resume-going-on.png");
    EXPECT_EQ(shop.store.requestCount(shop.partPath(0)), firstParts) << "the stored part is not fetched again";

    // The rest comes: both kits end up on the disk and the queue is done.
    shop.store.release();
    EXPECT_TRUE(waitFor(
        [&]
        {
            return kits.getChildFile("DorvGrande.hkit").existsAsFile() &&
                   kits.getChildFile("DorvGroove.hkit").existsAsFile() &&
                   ! kits.getChildFile(".download-queue").exists();
        },
        60000))
        << keepAs("resume-finished.png");
    keepAs("resume-finished.png");
    EXPECT_FALSE(kits.getChildFile("DorvGrande.hkit.part").exists());
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(20000), std::optional<int>(0));
}
} // namespace
} // namespace halvek::test
