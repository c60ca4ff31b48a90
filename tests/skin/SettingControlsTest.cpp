// Skin controls bound to the performance settings ("setting:" bindings) on the product's own processor and editor,
// made as the plug-in makes them: each control shows the processor's value, moving it changes the processor, and
// values the host brings (a parameter change, a restored session) come back into the control.
#include "skin/ProductPageFixture.h"
#include "skin/SheetButton.h"
#include "skin/SpriteFixture.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
using drums::skin::SheetButton;
using drums::skin::SkinView;

struct Knob
{
    const char* setting;  // the parameter id that "setting:" names
    const char* type;     // the element type
    double shown;         // the value the control shows on a fresh processor
    double turnedTo;      // where the test turns the control
    float hostNormalised; // a normalised value the host then sets
};

// The continuous and choice settings, turned through a knob or a value box.
const Knob knobs[] = {
    {"doubleKickSpeed", "filmstrip", 160.0, 200.0, 0.25f}, // 50 .. 250 ms: 0.25 is 100 ms
    {"grooveSpeed", "filmstrip", 1.0, 2.0, 0.0f},          // x1/2, x1, x2
    {"rules", "value", 1.0, 0.0, 1.0f},                    // Classic, Natural, Monophonic
    {"curve20", "filmstrip", 0.0, 25.0, 0.1f},             // -50 .. 50
    {"curveGlobal", "filmstrip", 0.0, -30.0, 0.9f},
};

// The switches, each a toggling button, with the state a fresh processor has.
const std::pair<const char*, bool> switches[] = {
    {"alternate", true},   {"doubleKick", true}, {"fades", true},       {"humanize", true},
    {"groovePlay", false}, {"curve20On", false}, {"aftertouch", false},
};

class SettingControlsTest : public ProductPageFixture
{
protected:
    // A skin with one control per setting, written over the demo kit's generated one, and the kit loaded.
    void loadKitWithSettingControls()
    {
        const auto kit = writeKit("Setting Kit");
        const auto skinFolder = skinFolderOf(kit);
        ASSERT_TRUE(writePng(skinFolder.getChildFile("knob.png"), spriteSheet(20, 20, 8, false)));
        ASSERT_TRUE(writePng(skinFolder.getChildFile("switch.png"), spriteSheet(20, 10, 2, false)));
        std::string elements;
        int x = 0;
        for (const auto& k : knobs)
        {
            elements += std::string(elements.empty() ? "" : ",") + R"({"type":")" + k.type + R"(","id":")" + k.setting +
                        R"(","bind":"setting:)" + k.setting + R"(","image":"knob","at":[)" + std::to_string(x) +
                        R"(,0],"rect":[)" + std::to_string(x) + R"(,0,20,20]})";
            x += 30;
        }
        x = 0;
        for (const auto& [setting, on] : switches)
        {
            elements += std::string(R"(,{"type":"button","id":")") + setting + R"(","bind":"setting:)" + setting +
                        R"(","image":"switch","at":[)" + std::to_string(x) + ",40]}";
            x += 30;
        }
        juce::File(kit.skin).replaceWithText(
            R"({"format":"halvek-skin","canvas":[400,100],"images":{"knob":{"file":"knob.png","frames":8},)"
            R"("switch":{"file":"switch.png","frames":2}},"pages":[{"id":"main","elements":[)" +
            elements + "]}]}");

        ASSERT_TRUE(playKit(kit));
    }

    juce::RangedAudioParameter& parameter(const char* id)
    {
        auto* found = processor->storeParameterSet().find(id);
        EXPECT_NE(found, nullptr) << id;
        return *found;
    }

    float processorValue(const char* id) { return processor->storeParameterSet().value(id); }
};

TEST_F(SettingControlsTest, EveryPerformanceSettingIsLiveOnTheKitPage)
{
    loadKitWithSettingControls();
    openEditor();
    auto* page = this->page();
    ASSERT_NE(page, nullptr) << editor->kitPages().errors();
    EXPECT_TRUE(editor->kitPages().errors().isEmpty()) << editor->kitPages().errors();
    const auto session = [this]
    {
        juce::MemoryBlock block;
        processor->getStateInformation(block);
        return block;
    }();

    for (const auto& k : knobs)
    {
        SCOPED_TRACE(k.setting);
        auto* slider = widget<juce::Slider>(*page, k.setting);
        ASSERT_NE(slider, nullptr);
        EXPECT_DOUBLE_EQ(slider->getValue(), k.shown) << "the control shows the processor's value";
        slider->setValue(k.turnedTo, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ(processorValue(k.setting), (float)k.turnedTo) << "turning the control changes the processor";

        parameter(k.setting).setValueNotifyingHost(k.hostNormalised);
        const double expected = parameter(k.setting).convertFrom0to1(k.hostNormalised);
        EXPECT_TRUE(pumpUntil([&] { return slider->getValue() == expected; }, 2000))
            << "the host's value comes back into the control: " << slider->getValue() << " for " << expected;
    }

    for (const auto& item : switches)
    {
        // Named apart rather than bound: the checks' lambdas capture them.
        const char* const setting = item.first;
        const bool on = item.second;
        SCOPED_TRACE(setting);
        auto* button = widget<SheetButton>(*page, setting);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->getToggleState(), on) << "the switch shows the processor's state";
        button->triggerClick();
        EXPECT_TRUE(pumpUntil([&] { return processorValue(setting) == (on ? 0.0f : 1.0f); }, 2000))
            << "a click switches the processor's setting";
        EXPECT_EQ(button->getToggleState(), ! on);

        parameter(setting).setValueNotifyingHost(on ? 1.0f : 0.0f);
        EXPECT_TRUE(pumpUntil([&] { return button->getToggleState() == on; }, 2000))
            << "the host's change shows on the switch";
        button->triggerClick();
        EXPECT_TRUE(pumpUntil([&] { return processorValue(setting) == (on ? 0.0f : 1.0f); }, 2000));
    }

    // The session the host saved before any of this brings every control back to its value.
    processor->setStateInformation(session.getData(), (int)session.getSize());
    EXPECT_TRUE(pumpUntil(
        [&]
        {
            processor->tick();
            editor->tick(juce::Time::getMillisecondCounterHiRes());
            for (const auto& k : knobs)
                if (auto* slider = widget<juce::Slider>(*editor->kitPages().page(), k.setting);
                    slider == nullptr || slider->getValue() != k.shown)
                    return false;
            for (const auto& [setting, on] : switches)
                if (auto* button = widget<SheetButton>(*editor->kitPages().page(), setting);
                    button == nullptr || button->getToggleState() != on)
                    return false;
            return true;
        },
        10000));
}
} // namespace
} // namespace halvek::test
