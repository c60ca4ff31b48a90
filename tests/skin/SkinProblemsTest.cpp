// A skin as a kit maker writes it, with mistakes, opened in the product's editor: the page is built of what is
// valid, every problem shows on the page as a line of text and goes to the diagnostics log, and damaged pictures
// and fonts are left out instead of crashing the host.
#include "skin/SkinProblems.h"
#include "processor/DiagLog.h"
#include "skin/ProductPageFixture.h"
#include "skin/SkinWidgets.h"
#include "skin/SpriteFixture.h"
#include "ui/Typefaces.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
std::string pathOf(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

void writeBytes(const juce::File& file, const std::string& bytes)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
}

std::string jpegBytes(const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream(image.convertedToFormat(juce::Image::RGB), out);
    return std::string(static_cast<const char*>(out.getData()), out.getDataSize());
}

const std::string gif{"GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00"
                      "\x00\x02\x02\x44\x01\x00;",
                      35};

class SkinProblemsTest : public ProductPageFixture
{
protected:
    // The lines of the processor's diagnostics log that report skin problems.
    std::vector<std::string> loggedProblems()
    {
        auto& log = processor->diagnostics();
        log.drain();
        std::vector<std::string> lines;
        for (const auto& line : log.getHistory())
            if (const int at = line.indexOf("skin problem: "); at >= 0)
                lines.push_back(line.substring(at + 14).toStdString());
        return lines;
    }
};

TEST_F(SkinProblemsTest, AHandWrittenSkinShowsItsProblemsAndKeepsWhatIsValid)
{
    const auto kit = writeKit("Problem Kit");
    const auto skin = skinFolderOf(kit);
    const auto shared = kits().getChildFile("Shared/knob.png");
    ASSERT_TRUE(writePng(shared, spriteSheet(40, 30, 1, false)));
    const auto picture = spriteSheet(40, 30, 1, false, 2);
    const auto png = pngBytes(picture), jpeg = jpegBytes(picture);
    writeBytes(skin.getChildFile("cut.png"), png.substr(0, png.size() - 40));
    writeBytes(skin.getChildFile("photo.jpg"), jpeg.substr(0, jpeg.size() * 2 / 3));
    writeBytes(skin.getChildFile("anim.gif"), gif);
    writeBytes(skin.getChildFile("font.ttf"), "a text file named as a font\n");
    juce::File(kit.skin).replaceWithText(R"({
        "format": "halvek-skin", "canvas": [600, 300], "colour": "red",
        "images": {"shared": {"file": "../../Shared/knob.png"}, "cut": {"file": "cut.png"},
                   "photo": {"file": "photo.jpg"}, "anim": {"file": "anim.gif"}},
        "style": {"font": "font.ttf"},
        "pages": [{"id": "main", "elements": [
            {"type": "image", "id": "shared", "image": "shared", "at": [0, 0]},
            {"type": "image", "id": "cut", "image": "cut", "at": [50, 0]},
            {"type": "image", "id": "photo", "image": "photo", "at": [100, 0]},
            {"type": "image", "id": "anim", "image": "anim", "at": [150, 0]},
            {"type": "text", "id": "label", "source": "version", "rect": [0, 100, 200, 20]}]}]})");
    ASSERT_TRUE(playKit(kit));
    openEditor();
    auto* view = page();
    ASSERT_NE(view, nullptr) << editor->kitPages().errors();

    const auto at = [&skin](const char* name) { return pathOf(skin.getChildFile(name)); };
    const auto problems = view->problems();
    ASSERT_EQ(problems.size(), 5u) << editor->kitPages().errors();
    EXPECT_EQ(problems[0], "skin: unknown key 'colour'");
    EXPECT_EQ(problems[1], "style.font: unreadable font " + at("font.ttf") + " (not a font FreeType can open)");
    EXPECT_EQ(problems[2],
              "images.anim: unreadable picture " + at("anim.gif") + " (GIF pictures are not read; use PNG or JPEG)");
    EXPECT_EQ(problems[3].rfind("images.cut: unreadable picture " + at("cut.png") + " (damaged PNG: ", 0), 0u)
        << problems[3];
    EXPECT_EQ(problems[4], "images.photo: unreadable picture " + at("photo.jpg") + " (JPEG cut short)");

    // What is valid stands; the damaged pictures take no room, and the font is the look's own.
    EXPECT_EQ(widget<juce::Component>(*view, "shared")->getBounds(), juce::Rectangle<int>(0, 0, 40, 30));
    for (const char* id : {"cut", "photo", "anim"})
        EXPECT_TRUE(widget<juce::Component>(*view, id)->getBounds().isEmpty()) << id;
    EXPECT_EQ(view->skinLook().typeface, nullptr);
    EXPECT_EQ(view->skinLook().font(12.0f).getTypefaceName(), juce::Font(regularTypeface()).getTypefaceName());

    // The lines are drawn over the page, at its bottom.
    const auto area = view->problemsArea();
    ASSERT_FALSE(area.isEmpty());
    EXPECT_EQ(area.getBottom(), view->getHeight() - 8);
    const auto shot = view->createComponentSnapshot(view->getLocalBounds(), true, 1.0f);
    int bright = 0;
    for (int y = area.getY() + 4; y < area.getBottom() - 4; ++y)
        for (int x = area.getX() + 4; x < area.getX() + 300; ++x)
            bright += shot.getPixelAt(x, y).getBrightness() > 0.6f ? 1 : 0;
    EXPECT_GT(bright, 200) << "the text of the problems";

    // Each problem is one line of the diagnostics log (cut to the log's line length).
    const auto logged = loggedProblems();
    ASSERT_EQ(logged.size(), problems.size());
    for (std::size_t i = 0; i < logged.size(); ++i)
        EXPECT_EQ(problems[i].rfind(logged[i], 0), 0u) << logged[i];
    EXPECT_EQ(logged[0], "skin: unknown key 'colour'");
}

// The note names the kit as the kit list shows it (the name in its description, not its file's), then the problems.
TEST_F(SkinProblemsTest, ASkinThatGivesNoPageShowsItsProblemsOnThePlaceholder)
{
    const auto kit = writeKit("Pageless Kit");
    const juce::File description(kit.description);
    auto parsed = juce::JSON::parse(description);
    ASSERT_NE(parsed.getDynamicObject(), nullptr);
    parsed.getDynamicObject()->setProperty("name", "Night Drums");
    ASSERT_TRUE(description.replaceWithText(juce::JSON::toString(parsed)));
    juce::File(kit.skin).replaceWithText(R"({"format": "halvek-skin", "canvas": [600, 300], "pages": [], "size": 1})");
    ASSERT_TRUE(playKit(kit));
    openEditor();
    EXPECT_EQ(page(), nullptr);
    const std::vector<std::string> expected{"skin: unknown key 'size'", "pages: a skin needs at least one page"};
    const auto& note = editor->kitPages().placeholderNote();
    auto shown = expected;
    shown.insert(shown.begin(), "The skin of \"Night Drums\" can't be shown:");
    EXPECT_EQ(note.lines(), shown);
    EXPECT_EQ(note.getParentComponent(), &editor->placeholderCanvas());
    EXPECT_EQ(note.getBounds(), editor->placeholderCanvas().getLocalBounds());
    EXPECT_TRUE(editor->placeholderCanvas().isVisible());
    EXPECT_EQ(loggedProblems(), expected);
}

// The kit's skin file is not JSON at all: the kit plays, no page can be built, and the editor as painted shows the
// reason in the kit area, at the first layout and again after the window's size changes.
TEST_F(SkinProblemsTest, ASkinFileThatIsNotJsonShowsWhyInThePaintedKitArea)
{
    const auto kit = writeKit("Broken Skin Kit");
    juce::File(kit.skin).replaceWithText("this is not JSON {\n");
    ASSERT_TRUE(playKit(kit));
    openEditor();
    ASSERT_EQ(page(), nullptr);
    const auto& note = editor->kitPages().placeholderNote();
    ASSERT_FALSE(note.lines().empty());

    // Bright text pixels of the note inside the kit area of the painted editor.
    const auto brightInKitArea = [this]
    {
        const auto& placeholder = editor->placeholderCanvas();
        const auto shot = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        const auto area =
            editor->getLocalArea(&placeholder, placeholder.getLocalBounds()).getIntersection(shot.getBounds());
        int bright = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                bright += shot.getPixelAt(x, y).getBrightness() > 0.6f ? 1 : 0;
        return bright;
    };
    EXPECT_TRUE(editor->placeholderCanvas().isVisible());
    EXPECT_FALSE(note.getBounds().isEmpty());
    EXPECT_GT(brightInKitArea(), 100) << "the skin's problems in the kit area";

    // The note follows the placeholder's size (first laid out while it may still be 0 by 0), and a smaller window
    // still shows it.
    editor->placeholderCanvas().setSize(0, 0);
    EXPECT_TRUE(note.getBounds().isEmpty());
    editor->setSize(editor->getWidth() * 3 / 4, editor->getHeight() * 3 / 4);
    editor->tick(juce::Time::getMillisecondCounterHiRes());
    EXPECT_FALSE(editor->placeholderCanvas().getBounds().isEmpty());
    EXPECT_EQ(note.getBounds(), editor->placeholderCanvas().getLocalBounds());
    EXPECT_GT(brightInKitArea(), 100) << "after a resize";
}
} // namespace
} // namespace halvek::test
