// The developer commands of the product editor: what a test driver outside the program reads of the live editor
// and the processor, and the few things it may drive.
#include "product/TavuEditor.h"

#include "product/TavuProcessor.h"
#include "skin/SkinView.h"
#include "ui/ComponentAudit.h"
#include "ui/DevCommands.h"

namespace
{
using Reply = halvek::e2e::DevCommands::Reply;

juce::String hexColour(juce::Colour colour)
{
    // The mask drops the alpha, and the padding restores zeros the conversion leaves out:
    // 0xffc9a04a gives "#c9a04a" and 0xff00000a gives "#00000a".
    return "#" + juce::String::toHexString((int)(colour.getARGB() & 0xffffffu)).paddedLeft('0', 6).toLowerCase();
}
} // namespace

const juce::StringArray& TavuEditor::commandNames()
{
    // Must list each name registerCommands adds. The destructor removes commands by this list, and
    // one left out would keep a callback to a destroyed editor.
    static const juce::StringArray names{"palette", "notices", "layers", "skin", "kitFolders",
                                         "keys",    "menus",   "size",   "cc"};
    return names;
}

void TavuEditor::registerCommands()
{
    auto& commands = halvek::e2e::DevCommands::instance();
    commands.add("palette",
                 [this](const juce::String&)
                 {
                     const auto& theme = editorLook().theme;
                     // Answers menu, text, border and accent in that order, separated by spaces. A
                     // theme without a base palette answers with the fallback's colours.
                     const auto base = theme.basePalette.value_or(halvek::Palette::fallback());
                     return Reply{true, juce::StringArray{hexColour(base.menu), hexColour(base.text),
                                                          hexColour(base.border), hexColour(base.accent)}
                                            .joinIntoString(" ")};
                 });
    commands.add("notices",
                 [this](const juce::String& argument)
                 {
                     if (argument == "off")
                     {
                         // Remembered as well as applied, because the presenter may not exist yet;
                         // productTick then mutes it when it makes it. With any argument the reply
                         // lists the titles joined by "|", or is empty without a presenter.
                         noticesMuted = true;
                         if (notices != nullptr)
                             notices->mute();
                     }
                     return Reply{true, notices != nullptr ? notices->titles().joinIntoString("|") : juce::String()};
                 });
    commands.add("layers", [this](const juce::String&) { return Reply{true, layerList()}; });
    commands.add("skin",
                 [this](const juce::String& argument)
                 {
                     auto* view = dynamic_cast<halvek::drums::skin::SkinView*>(kitPage());
                     // Fails unless a skin page is showing and the argument has an equals sign.
                     // The split is at the first one, so "a=b=c" gives the name "a" and the value
                     // "b=c".
                     if (view == nullptr || ! showingSkin() || ! argument.contains("="))
                         return Reply{false, "no skin, or not name=value"};
                     view->goToPage(argument.upToFirstOccurrenceOf("=", false, false).toStdString(),
                                    argument.fromFirstOccurrenceOf("=", false, false).toStdString());
                     return Reply{true, argument};
                 });
    commands.add("kitFolders",
                 [this](const juce::String&)
                 {
                     contentPanel.open();
                     // Syncs before replying, so the driver finds the layers already up to date.
                     syncContentPanel();
                     return Reply{true, {}};
                 });
    commands.add("keys",
                 [this](const juce::String&)
                 {
                     auto& state = tavuProcessor.pluginState();
                     // Counts the keys whose light colour is not zero. A reply reads like "open
                     // cc=4 tinted=3 pedal=0", with the pedal value rounded to a whole number.
                     int tinted = 0;
                     for (const auto colour : tavuProcessor.keyLights().keyLightColours())
                         tinted += colour != 0 ? 1 : 0;
                     return Reply{true,
                                  juce::String(state.keysOpen.get() ? "open" : "closed") +
                                      " cc=" + juce::String(state.hihatCC.get()) + " tinted=" + juce::String(tinted) +
                                      " pedal=" + juce::String(juce::roundToInt(keysStrip.pedalControl().getValue()))};
                 });
    commands.add("menus",
                 [this](const juce::String&)
                 {
                     const auto report = halvek::testing::auditMenuSizes(*this);
                     if (report.problems.isEmpty())
                         return Reply{true, "ok " + juce::String(report.total)};
                     // The command itself succeeds even when the audit finds problems, so a driver
                     // must read the text: "ok" and the total, or one problem per line.
                     return Reply{true, report.problems.joinIntoString("\n") + "\n"};
                 });
    commands.add("size",
                 [this](const juce::String& argument)
                 {
                     // Text that is not a number reads as 0. The reply echoes the argument, not
                     // the scale that results.
                     setSkinScale(argument.getFloatValue());
                     return Reply{true, argument};
                 });
    commands.add("cc",
                 [this](const juce::String& argument)
                 {
                     const int controller = argument.upToFirstOccurrenceOf("=", false, false).getIntValue();
                     // "4=127" queues value 127 for controller 4, while "4" alone queues 0. The
                     // change is only queued here, so the reply does not tell that it has taken
                     // effect.
                     const int value =
                         argument.contains("=") ? argument.fromFirstOccurrenceOf("=", false, false).getIntValue() : 0;
                     tavuProcessor.queueController(controller, value);
                     return Reply{true, argument};
                 });
}
