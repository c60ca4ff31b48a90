/*
 * Builds the skin's popup menus for effects, outputs and piece variants, applies the rows picked
 * in them, and adds a right-click menu for automation. openMenu and choose branch on the element's
 * list in the same order, and a picked row travels back as a string value that choose turns into
 * calls on kitSurface. Output values are either a choice number or a routing command, told apart
 * by their first character. Menu callbacks outlive the call that made them, so those that return
 * to the page hold a SafePointer and do nothing once it is gone. The rest derives button states,
 * binding values and routing sentences from the same kitSurface.
 */
#include "platform/FileNames.h"
#include "skin/SkinView.h"

#include "fx/Catalogue.h"
#include "kithost/KitSurface.h"
#include "mixer/AutomationSlots.h"
#include "mixer/InsertAddress.h"
#include "platform/Shell.h"
#include "skin/SheetButton.h"
#include "skin/VariantRows.h"
#include "state/State.h"
#include "ui/DesktopOpen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace halvek::drums::skin
{
namespace
{
constexpr std::string_view piecePrefix = "piece:";
constexpr std::string_view variantsSuffix = ".variants";
constexpr std::string_view routingPrefix = "routing:";

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

juce::String utf8(const std::string& text)
{
    return platform::shownText(text);
}

bool startsWithDigit(const std::string& text)
{
    return ! text.empty() && text[0] >= '0' && text[0] <= '9';
}

// The leading decimal digits of a text as a number (0 for none).
int leadingNumber(const std::string& text)
{
    // The running value is 64 bits wide and capped at 2^30 after each digit, so a long row of
    // digits can neither overflow nor spill out of the int. "12x" gives 12.
    long long number = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            break;
        number = std::min<long long>(number * 10 + (c - '0'), 1 << 30);
    }
    return static_cast<int>(number);
}

// The piece id of a variant menu's list, "piece:<id>.variants".
std::string pieceOfList(const std::string& list)
{
    // Only the length is checked, not the prefix and suffix themselves, so callers must pass a
    // list of this form. "piece:snare.variants" gives "snare", and a list too short to hold both
    // parts gives an empty id.
    if (list.size() < piecePrefix.size() + variantsSuffix.size())
        return {};
    return list.substr(piecePrefix.size(), list.size() - piecePrefix.size() - variantsSuffix.size());
}

// An effects element's slot "<node>.<n>": the node and the position.
std::pair<std::string, int> splitSlot(const std::string& slot)
{
    // Splits at the last dot, so a node may contain dots itself: "a.b.2" becomes "a.b" and 2.
    // Without a dot the whole text is the node, and the position is its leading number, usually 0.
    const auto dot = slot.rfind('.');
    if (dot == std::string::npos)
        return {slot, leadingNumber(slot)};
    return {slot.substr(0, dot), leadingNumber(slot.substr(dot + 1))};
}

// The control address of a routing target: returns as they are, anything else is a bus.
std::string targetAddress(const std::string& target)
{
    return startsWith(target, "return:") ? target : "bus:" + target;
}
} // namespace

// Gives each target a zero-based output number, in target order. Only when there are more targets
// than outputs do members of a group share the number of the member met first. Once the outputs
// run out, the remaining targets stay on the last one. With targets a, b, c, d, two outputs and
// the group {a, b}, the result is 0, 0, 1, 1.
std::vector<int> assignOutputs(const std::vector<std::string>& targets, int outputs,
                               const std::vector<std::vector<std::string>>& groups)
{
    std::vector<int> numbers;
    // Holds the output already given to each group, or -1 while none of its members has been met.
    std::vector<int> shared(groups.size(), -1);
    int handedOut = 0;
    const bool short_ = static_cast<int>(targets.size()) > outputs;
    for (const auto& target : targets)
    {
        int group = -1;
        if (short_)
            for (std::size_t g = 0; g < groups.size() && group < 0; ++g)
                if (std::find(groups[g].begin(), groups[g].end(), target) != groups[g].end())
                    group = static_cast<int>(g);
        if (group >= 0 && shared[static_cast<std::size_t>(group)] >= 0)
        {
            numbers.push_back(shared[static_cast<std::size_t>(group)]);
            continue;
        }
        // The inner max keeps the number at 0 when there are no outputs at all, instead of going
        // to -1.
        const int number = std::min(handedOut, std::max(outputs - 1, 0));
        ++handedOut;
        if (group >= 0)
            shared[static_cast<std::size_t>(group)] = number;
        numbers.push_back(number);
    }
    return numbers;
}

const SkinView::Item* SkinView::itemWithId(const std::string& id) const
{
    // Elements without an id would otherwise match an empty search and return an unrelated item.
    if (id.empty())
        return nullptr;
    for (const auto& item : items)
        if (item->element.id == id)
            return item.get();
    return nullptr;
}

// ---- Option lists ------------------------------------------------------------------------------------------------

std::vector<VariantInfo> SkinView::menuOptions(const std::string& elementId)
{
    std::vector<VariantInfo> options;
    const auto* item = itemWithId(elementId);
    // The rows are looked up by id, so an element without an id, or one that is not a menu, gets
    // an empty list.
    if (item == nullptr || item->element.type != "menu")
        return options;
    const auto& e = item->element;

    if (e.list == "effects")
    {
        options.push_back({"", "None", {}});
        const auto choices = KitSurface::insertChoices();
        const auto add = [&](const InsertChoice& choice) {
            options.push_back({choice.moduleId, choice.name, {{"category", choice.category}}});
        };
        // Without types the choices keep the order of the catalogue. With types the skin's own
        // order decides, and a type matching no choice is left out.
        if (e.types.empty())
            std::for_each(choices.begin(), choices.end(), add);
        else
            for (const auto& type : e.types)
                for (const auto& choice : choices)
                    if (choice.moduleId == type)
                        add(choice);
        return options;
    }

    if (e.list == "outputs")
    {
        const auto binding = expandState(e.bind);
        // The routing commands are offered only on the master output or on an element marked
        // routeAll. The plain output choices follow for any binding that has parameter info.
        if (e.routeAll || binding == "master.output")
        {
            const int stereo = kitSurface.outputCounts().first;
            const int mono = kitSurface.outputCounts().second;
            const int channels = static_cast<int>(routingTargets().size());
            const auto multiOut = [&](int count, const std::string& value)
            {
                VariantInfo row{value, "Multi-Out (" + std::to_string(count) + " x Stereo)", {}};
                // The row stays in the list but is tagged, and outputMenu shows it disabled.
                if (! outputsAvailable(count))
                    row.tags["off"] = "1";
                options.push_back(std::move(row));
            };
            options.push_back({"routeAllMaster", "All to Master", {}});
            // The 16 output row needs only as many stereo outputs as there are channels, up to 16.
            // With 10 channels, 10 outputs are enough. A second row, with one output per channel,
            // appears only above 16 channels: 24 channels on 24 outputs get both rows, on 16
            // outputs just the first.
            if (stereo >= std::min(channels, 16))
                multiOut(16, "routeAll16");
            if (channels > 16 && stereo >= channels)
                multiOut(channels, "routeAllEach");
            if (mono >= 1)
                options.push_back({"routeAllSequentialMono", "Multi-Out (Mono + Stereo)", {}});
            for (const auto& name : kitSurface.routingPresets.names())
                options.push_back({std::string(routingPrefix) + name.toStdString(), name.toStdString(), {}});
            options.push_back({"routingSave", "Save Routing Preset...", {}});
            options.push_back({"routingDefault", "Make Current the Default", {}});
            options.push_back({"routingFolder", "Show Routing Folder", {}});
        }
        // The value of these rows is the choice's index in decimal. outputMenu and chooseOutput
        // recognise them by the leading digit, so no command value may start with one.
        if (const auto info = kitSurface.parameterInfo(binding))
            for (std::size_t i = 0; i < info->choices.size(); ++i)
                options.push_back({std::to_string(i), info->choices[i], {}});
        return options;
    }

    options.push_back({"", "None", {}});
    for (auto& variant : kitSurface.variants(pieceOfList(expandState(e.list))))
        options.push_back(std::move(variant));
    return options;
}

// ---- Dispatch ----------------------------------------------------------------------------------------------------

void SkinView::openMenu(const Element& element)
{
    auto* widget = itemWithId(element.id) != nullptr ? itemWithId(element.id)->widget.get() : nullptr;
    // Registered kinds come before the built-in lists and can replace them. A kind without an open
    // function shows nothing and does not fall through to the built-in menus.
    if (const auto kind = menuKinds.find(element.list); kind != menuKinds.end())
    {
        if (kind->second.open)
            kind->second.open(element, widget);
        return;
    }
    if (element.list == "effects")
        effectsMenu(element).show(widget, {});
    else if (element.list == "outputs")
        outputMenu(element).show(widget, {});
    else
    {
        // The element is copied into the callback and the page is held weakly, because the skin
        // may be rebuilt while the menu is open.
        juce::Component::SafePointer<SkinView> page(this);
        pieceMenu(pieceOfList(expandState(element.list)),
                  [page, element](const std::string& value)
                  {
                      if (page != nullptr)
                          page->choose(element, value);
                  })
            .show(widget, {});
    }
}

void SkinView::choose(const Element& element, const std::string& value)
{
    // Must test the same cases in the same order as openMenu, or a row would be applied by a
    // different handler than the one that offered it.
    if (const auto kind = menuKinds.find(element.list); kind != menuKinds.end())
    {
        if (kind->second.choose)
            kind->second.choose(element, value);
        return;
    }
    if (element.list == "effects")
    {
        const auto [node, position] = splitSlot(expandState(element.slot));
        std::map<std::string, float> values;
        // An element can list starting values per module. Those of the chosen module go along with
        // the insert, and without an entry the map stays empty.
        if (const auto found = element.params.find(value); found != element.params.end())
            for (const auto& [name, number] : found->second)
                values[name] = static_cast<float>(number);
        kitSurface.setInsert(node, position, value, values);
    }
    else if (element.list == "outputs")
        chooseOutput(element, value);
    else
        chooseVariant(element, value);
}

// ---- Output menus ------------------------------------------------------------------------------------------------

bool SkinView::isMonoBus(const Element& element)
{
    // An address that does not parse, another scope or an unknown bus all count as not mono, which
    // keeps the mono outputs out of the menu.
    const auto id = mixer::parseControlId(expandState(element.bind));
    if (! id || id->scope != mixer::ControlScope::bus)
        return false;
    for (const auto& bus : kitSurface.buses())
        if (bus.name == id->name)
            return ! bus.stereo;
    return false;
}

bool SkinView::busPanOnMonoOutput(const std::string& binding)
{
    const auto id = mixer::parseControlId(binding);
    if (! id || id->scope != mixer::ControlScope::bus || id->kind != mixer::ControlKind::pan)
        return false;
    const auto output = std::lround(kitSurface.controlValue(utf8("bus:" + id->name + ".output")));
    // A bus output counts 0 as the master, then the stereo outputs from 1, then the mono ones.
    // With 8 stereo outputs, choice 8 is the last stereo output and 9 the first mono one.
    return output > kitSurface.outputCounts().first;
}

// Sorts the flat rows of menuOptions into submenus. The numbers mean different things by binding.
// On the master, 0 up to the stereo count minus one are outputs, and the stereo count itself is
// off. On a bus, 0 is the master, then come the stereo outputs from 1 and after them the mono
// ones.
Menu<std::string> SkinView::outputMenu(const Element& element)
{
    const auto binding = expandState(element.bind);
    // A binding that is no control gives -1, which matches no row, so nothing is ticked.
    const int current =
        kitSurface.isControl(binding) ? static_cast<int>(std::lround(kitSurface.controlValue(utf8(binding)))) : -1;
    const bool master = binding == "master.output";
    const bool mono = isMonoBus(element);
    const auto outputs = kitSurface.outputCounts(); // not a structured binding: the lambdas below capture the counts
    const int stereoCount = outputs.first, monoCount = outputs.second;
    juce::Component::SafePointer<SkinView> page(this);
    const auto action = [page, element](const std::string& value)
    {
        return [page, element, value]
        {
            if (page != nullptr)
                page->choose(element, value);
        };
    };
    const auto available = [&](int choice)
    {
        if (choice <= 0 || (master && choice >= stereoCount) || ! kitSurface.outputEnabled)
            return true;
        // Turns a choice into the index that outputEnabled expects, with mono outputs counted
        // after the stereo ones. With 16 stereo and 8 mono outputs, bus choice 3 is index 2,
        // choice 17 is index 16 and choice 20 is index 19. On the master the choice is already the
        // index.
        const int bus = master                  ? choice
                        : choice <= stereoCount ? choice - 1
                                                : stereoCount + std::min(monoCount - 1, choice - stereoCount - 1);
        return kitSurface.outputEnabled(bus);
    };

    Menu<std::string> stereoMenu, monoMenu, presetMenu;
    std::optional<std::pair<std::string, std::string>> masterRow, offRow; // label, value
    bool storedSeen = false;
    for (const auto& option : menuOptions(element.id))
    {
        if (startsWithDigit(option.value))
        {
            const int choice = leadingNumber(option.value);
            // The current choice is listed even if its output is disabled, so the menu can still
            // show what is set. On the master with deviceOutputs set, only the first output and
            // the off row are offered beside it.
            const bool listed =
                choice == current ||
                (master && kitSurface.deviceOutputs ? choice <= 0 || choice >= stereoCount : available(choice));
            if (! listed)
                continue;
            const bool ticked = choice == current;
            if (master)
            {
                if (choice < stereoCount)
                    stereoMenu.addItem(utf8(option.label), action(option.value), true, ticked);
                else
                    offRow = {option.label, option.value};
            }
            else if (choice <= 0)
                masterRow = {option.label, option.value};
            else if (choice <= stereoCount)
                stereoMenu.addItem(utf8(option.label), action(option.value), true, ticked);
            else if (mono)
                monoMenu.addItem(utf8(option.label), action(option.value), true, ticked);
            continue;
        }
        const bool stored = startsWith(option.value, routingPrefix);
        // A separator goes before the first stored preset and before the save row. The inner check
        // avoids one at the top of the menu or two in a row.
        if ((stored && ! storedSeen) || option.value == "routingSave")
            if (! presetMenu.items.empty() && presetMenu.items.back().kind != Menu<std::string>::separatorKind)
                presetMenu.addSeparator();
        storedSeen = storedSeen || stored;
        const bool ticked =
            stored && kitSurface.routingPresets.isCurrent(utf8(option.value.substr(routingPrefix.size())));
        presetMenu.addItem(utf8(option.label), action(option.value), option.tags.count("off") == 0, ticked);
    }

    Menu<std::string> menu;
    const auto addRow = [&](const std::optional<std::pair<std::string, std::string>>& row)
    {
        if (row)
            menu.addItem(utf8(row->first), action(row->second), true, leadingNumber(row->second) == current);
    };
    if (! master)
    {
        menu.addHeading("Internal");
        addRow(masterRow);
        menu.addSeparator();
    }
    menu.addHeading("Multi-out");
    const bool stereoTicked = master ? current >= 0 && current < stereoCount : current >= 1 && current <= stereoCount;
    // The submenu is filled by moving into the returned reference. Its tick is then set through
    // items.back(), so no other row may be added in between.
    menu.addSubMenu("Stereo") = std::move(stereoMenu);
    menu.items.back().ticked = stereoTicked;
    if (! monoMenu.items.empty())
    {
        menu.addSubMenu("Mono") = std::move(monoMenu);
        menu.items.back().ticked = ! master && current > stereoCount;
    }
    if (master)
        addRow(offRow);
    if (! presetMenu.items.empty())
    {
        menu.addSeparator();
        menu.addSubMenu("Routing Presets") = std::move(presetMenu);
    }
    return menu;
}

void SkinView::chooseOutput(const Element& element, const std::string& value)
{
    // Routing commands go to chooseRouting and leave the element's own binding to it. Any other
    // value is ignored unless it starts with a digit.
    if (startsWith(value, routingPrefix) || value == "routingDefault" || value == "routingFolder" ||
        value == "routingSave" || startsWith(value, "routeAll"))
        chooseRouting(value);
    else if (startsWithDigit(value))
        kitSurface.setControlValue(utf8(expandState(element.bind)), static_cast<float>(leadingNumber(value)));
}

// Describes an output binding as a sentence. Expects an address that is already expanded, and
// returns an empty text if it is not a control.
juce::String SkinView::routingText(const std::string& binding)
{
    if (! kitSurface.isControl(binding))
        return {};
    const auto current = std::lround(kitSurface.controlValue(utf8(binding)));
    const int stereo = kitSurface.outputCounts().first;
    const auto valueText = kitSurface.valueTextWithUnit(binding);
    // On the master a value below the stereo count is an output, and from there on it is off. For
    // the other bindings below, 0 is the master instead.
    if (binding == "master.output")
        return current < stereo ? "Master goes to " + valueText
                                : juce::String("Master is off. You only hear channels sent to their own outputs.");
    auto name = kitSurface.automationTargetName ? kitSurface.automationTargetName(utf8(binding)) : juce::String();
    // Keeps only the part before " Output", so "Snare Output" reads as "Snare goes to the master".
    if (const int cut = name.indexOf(" Output"); cut >= 0)
        name = name.substring(0, cut);
    return current > 0 ? name + " goes straight to " + valueText + ", skipping the master"
                       : name + " goes to the master";
}

// ---- Routing presets ---------------------------------------------------------------------------------------------

std::vector<std::string> SkinView::routingTargets() const
{
    std::vector<std::string> targets = kitSurface.channelIds;
    const auto addNew = [&](const std::string& target)
    {
        if (std::find(targets.begin(), targets.end(), target) == targets.end())
            targets.push_back(target);
    };
    for (const auto& bus : kitSurface.buses())
        addNew(bus.name);
    for (const auto& ret : kitSurface.returns())
        addNew("return:" + ret.name);
    return targets;
}

bool SkinView::outputsAvailable(int count) const
{
    if (! kitSurface.hostMayDisableOutputs)
        return true;
    const int stereo = kitSurface.outputCounts().first;
    int usable = 0;
    // Counts only the unbroken run of enabled stereo outputs from the first one, because the
    // presets fill outputs from the start. If output 3 is disabled, the count is 3 even if later
    // ones are enabled.
    while (usable < stereo && (! kitSurface.outputEnabled || kitSurface.outputEnabled(usable)))
        ++usable;
    // Fewer outputs suffice when there are fewer targets: 12 targets with a count of 16 need 12.
    return usable >= std::min(static_cast<int>(routingTargets().size()), count);
}

// Expects a full address such as "bus:snare" without its ".output" ending. The value is a bus
// choice, so 0 means the master and 1 the first stereo output.
void SkinView::setOutput(const std::string& target, int value)
{
    kitSurface.setControlValue(utf8(target + ".output"), static_cast<float>(value));
}

void SkinView::chooseRouting(const std::string& value)
{
    auto& presets = kitSurface.routingPresets;
    if (startsWith(value, routingPrefix))
        presets.load(utf8(value.substr(routingPrefix.size())));
    else if (value == "routingDefault")
        presets.makeCurrentDefault();
    else if (value == "routingFolder")
    {
        // The folder has to exist before it can be shown, and the same goes for saving below. If
        // it can't be made, nothing happens.
        if (presets.ensureFolder())
            halvek::showFolder(this, presets.folder);
    }
    else if (value == "routingSave")
    {
        if (! presets.ensureFolder())
            return;
        // The chooser is a member, made on first use and kept, so it stays alive after this
        // function returns.
        if (chooser == nullptr)
            chooser = std::make_unique<SystemFileChooser>();
        FileChooserPort::Request request;
        request.title = "Save Routing Preset";
        request.start = presets.folder.getChildFile("My Routing");
        request.patterns = juce::String("*") + RoutingPresets::extension;
        request.save = true;
        // The presets belong to the processor, which outlives the page and its chooser.
        chooser->choose(request,
                        [&presets](const juce::File& file)
                        {
                            // An empty file means nothing was picked, so no preset is written.
                            if (file != juce::File())
                                presets.save(file);
                        });
    }
    else if (value == "routeAllMaster" || value == "routeAll16" || value == "routeAllEach" ||
             value == "routeAllSequentialMono")
    {
        // Every output a preset sets is one undo step.
        if (kitSurface.editState != nullptr)
            kitSurface.editState->beginEdit("Routing preset");
        routeAll(value);
        if (kitSurface.editState != nullptr)
            kitSurface.editState->endEdit();
    }
}

void SkinView::routeAll(const std::string& preset)
{
    const auto [stereo, mono] = kitSurface.outputCounts();
    const auto buses = kitSurface.buses();
    const auto returns = kitSurface.returns();
    // The returned pointers lead into the local copies of buses and returns, and are valid only
    // within this call. A null result means a target in the list has no bus of its own.
    const auto findBus = [&](const std::string& target) -> const BusEntry*
    {
        if (startsWith(target, "return:"))
        {
            for (const auto& ret : returns)
                if ("return:" + ret.name == target)
                    return &ret;
            return nullptr;
        }
        for (const auto& bus : buses)
            if (bus.name == target)
                return &bus;
        return nullptr;
    };

    // Buses and returns go to choice 0, the master, and the master itself to its own choice 0, the
    // first output. This also switches a master back on that another preset had turned off.
    if (preset == "routeAllMaster")
    {
        for (const auto& bus : buses)
            setOutput("bus:" + bus.name, 0);
        for (const auto& ret : returns)
            setOutput("return:" + ret.name, 0);
        kitSurface.setControlValue("master.output", 0.0f);
        return;
    }

    const auto targets = routingTargets();
    if (preset == "routeAll16" || preset == "routeAllEach")
    {
        const int count = preset == "routeAll16" ? 16 : static_cast<int>(targets.size());
        // Repeats the check behind the disabled menu row, since the preset can be called without
        // going through that row. Nothing is changed if the outputs do not suffice.
        if (! outputsAvailable(count))
            return;
        // Numbers are handed out for all targets, so one without a bus still uses up its output
        // and the others keep their places. The + 1 below turns a zero-based number into a bus
        // choice, since choice 0 is the master.
        const auto numbers = assignOutputs(targets, std::min(stereo, count), kitSurface.linkedIds);
        for (std::size_t i = 0; i < targets.size(); ++i)
            if (findBus(targets[i]) != nullptr)
                setOutput(targetAddress(targets[i]), numbers[i] + 1);
        // The stereo count is the master's off choice, since every bus now has its own output.
        kitSurface.setControlValue("master.output", static_cast<float>(stereo));
        return;
    }

    // One stereo pair after the main one per stereo target, one mono output per mono bus.
    int nextStereo = 1, nextMono = 0;
    for (const auto& target : targets)
    {
        const auto* found = findBus(target);
        // A target without a bus takes its width from sparseIds, and is counted below although no
        // output is set for it.
        const bool isStereo = found != nullptr ? found->stereo
                                               : std::find(kitSurface.sparseIds.begin(), kitSurface.sparseIds.end(),
                                                           target) != kitSurface.sparseIds.end();
        // With 16 stereo and 8 mono outputs, stereo targets get choices 2, 3 and so on up to 16,
        // and mono ones 17 to 24. Further targets stay on the last of their kind. Choice 1 stays
        // free for the master, unless there is just one stereo output. Without mono outputs, mono
        // targets take stereo ones too.
        int choice = 0;
        if (mono == 0 || isStereo)
            choice = std::min(nextStereo++, stereo - 1) + 1;
        else
            choice = stereo + std::min(std::max(nextMono++, 0), std::max(mono - 1, 0)) + 1;
        if (found != nullptr)
            setOutput(targetAddress(target), choice);
    }
    kitSurface.setControlValue("master.output", 0.0f);
}

// ---- Effects menus -----------------------------------------------------------------------------------------------

std::string SkinView::slotModuleName(const Element& element)
{
    // Prefers the catalogue's display name and falls back to the raw type. effectsMenu compares
    // this name with the row labels to find the ticked row.
    const auto [node, position] = splitSlot(expandState(element.slot));
    const auto type = kitSurface.insertType(node, position);
    if (const auto* info = fx::findModule(type))
        return info->name;
    return type;
}

Menu<std::string> SkinView::effectsMenu(const Element& element)
{
    const auto current = slotModuleName(element);
    juce::Component::SafePointer<SkinView> page(this);
    Menu<std::string> menu;
    std::optional<std::string> heading;
    for (const auto& option : menuOptions(element.id))
    {
        // A heading is added whenever the category differs from that of the last heading, so the
        // choices must arrive grouped by category or headings repeat. With a skin's own types
        // there are no headings.
        if (element.types.empty())
            if (const auto category = option.tags.find("category");
                category != option.tags.end() && category->second != heading)
            {
                menu.addHeading(utf8(category->second));
                heading = category->second;
            }
        const bool ticked = option.label == current || (option.value.empty() && current.empty());
        menu.addItem(
            utf8(option.label),
            [page, element, value = option.value]
            {
                if (page != nullptr)
                    page->choose(element, value);
            },
            true, ticked);
    }
    return menu;
}

// ---- Piece variants ----------------------------------------------------------------------------------------------

Menu<std::string> SkinView::pieceMenu(const std::string& piece, std::function<void(const std::string& value)> onChoose)
{
    const auto current = kitSurface.currentVariant(piece);
    auto& surface = kitSurface;
    Menu<std::string> menu;
    menu.addItem(
        "None", [onChoose] { onChoose(""); }, true, current.empty());
    for (const auto& variant : kitSurface.variants(piece))
    {
        const auto label = utf8(variant.label);
        // Download rows start the download and never call onChoose. setCustomRow names no row, so
        // it has to come straight after the addItem it belongs to.
        if (variant.tags.count("download") != 0)
        {
            menu.addItem(label,
                         [&surface]
                         {
                             if (surface.downloadVariants)
                                 surface.downloadVariants();
                         });
            menu.setCustomRow([label] { return new DownloadItem(label); });
            continue;
        }
        const bool ticked = variant.value == current;
        menu.addItem(
            label, [onChoose, value = variant.value] { onChoose(value); }, true, ticked);
        const auto& hooks = kitSurface.previewHooks;
        // Without a preview to play, the row stays a plain menu item.
        if (! hooks.has || ! hooks.play || ! hooks.has(utf8(piece), utf8(variant.value)))
            continue;
        // The row reports playing only after its own button started a preview, and while one plays.
        auto started = std::make_shared<bool>(false);
        // The flag is shared because this callback and the preview one are copied into the row,
        // and both copies must see the same value. If the sound has ended by itself, this returns
        // false although the flag is still set, and the next press starts a new preview.
        auto playing = [&surface, started]
        { return *started && surface.previewHooks.playing && surface.previewHooks.playing(); };
        auto preview = [&surface, started, playing, piece, variant]
        {
            auto& previews = surface.previewHooks;
            // A press while playing sends an empty variant and clears the flag and the status
            // text. Otherwise the row's own variant is played and named in the status.
            if (playing())
            {
                previews.play(utf8(piece), {});
                *started = false;
                previews.status = {};
                return;
            }
            previews.play(utf8(piece), utf8(variant.value));
            *started = true;
            previews.status = "Playing " + utf8(variant.label);
        };
        menu.setCustomRow([label, ticked, preview, playing]
                          { return new VariantItem(label, ticked, preview, playing); });
    }
    return menu;
}

// Brings a piece's button up to date with its variant. Every change is compared with the present
// state first, so calling this repeatedly costs no repaint when nothing has changed.
void SkinView::refreshPieceMenu(Item& item, SheetButton& button, bool current)
{
    const auto& e = item.element;
    const auto piece = pieceOfList(expandState(e.list));
    const auto badge = kitSurface.variantMissing(piece) ? look.accent : juce::Colour(0x00000000);
    // The badge colour is the accent while the piece's variant is missing and transparent
    // otherwise. dropTint comes before the repaint so that it draws with the new colour.
    if (button.tint != badge)
    {
        button.tint = badge;
        button.dropTint();
        button.repaint();
    }
    const bool tinted = ! button.tint.isTransparent();
    if (item.pill != nullptr && item.pill->isVisible() != tinted)
        item.pill->setVisible(tinted);
    if (item.spinner != nullptr)
    {
        // A missing variant takes precedence over loading, so the pill and the spinner are not
        // shown together.
        const bool loading = ! tinted && button.isVisible() && current && kitSurface.pieceLoading(piece);
        if (item.spinner->isVisible() != loading)
            item.spinner->setVisible(loading);
    }
    if (! e.showValue)
        return;
    const auto variant = kitSurface.currentVariant(piece);
    // "None" also stands when a variant is set but not found in the piece's list.
    juce::String text = "None";
    if (! variant.empty())
        for (const auto& row : kitSurface.variants(piece))
            if (row.value == variant)
            {
                text = utf8(row.label);
                break;
            }
    if (button.label != text)
    {
        button.label = text;
        button.repaint();
    }
}

void SkinView::chooseVariant(const Element& element, const std::string& value)
{
    const auto piece = pieceOfList(expandState(element.list));
    kitSurface.pickVariant(piece, value);
    // Linked pieces follow by position in the list, not by name. A value that is not in the list,
    // such as the empty one of "None", leaves the index at -1.
    const auto variants = kitSurface.variants(piece);
    int index = -1;
    for (std::size_t i = 0; i < variants.size(); ++i)
        if (variants[i].value == value)
            index = static_cast<int>(i);
    for (const auto& link : element.link)
    {
        if (link == piece)
            continue;
        // If the third variant was picked, each linked piece gets its own third one. A linked
        // piece with only two variants, or an index of -1, gets the empty value instead. The piece
        // itself is skipped, as it is already set.
        const auto linked = kitSurface.variants(link);
        kitSurface.pickVariant(link, index >= 0 && index < static_cast<int>(linked.size())
                                         ? linked[static_cast<std::size_t>(index)].value
                                         : std::string());
    }
}

// ---- Binding states ----------------------------------------------------------------------------------------------

std::string SkinView::bindingState(const std::string& address)
{
    constexpr std::string_view insertPrefix = "insert:";
    if (startsWith(address, insertPrefix) && address.size() > insertPrefix.size() && endsWith(address, ".bypass"))
    {
        const auto parsed = parseInsertAddress(address, insertPrefix, true);
        const auto type = parsed.valid ? kitSurface.insertType(parsed.chain, parsed.index) : std::string();
        // An invalid address or a slot without an effect reads as not bypassed.
        if (type.empty() || type == "empty")
            return "0";
        return kitSurface.insertValue(address) > 0.5f ? "1" : "0";
    }
    for (const std::string_view suffix : {std::string_view(".type"), std::string_view(".state")})
    {
        if (! startsWith(address, insertPrefix) || address.size() <= suffix.size() || ! endsWith(address, suffix))
            continue;
        // The parser is given an address with a field after the position, so the suffix is swapped
        // for a dummy one: "insert:snare.2.type" is parsed as "insert:snare.2.x".
        const auto parsed =
            parseInsertAddress(address.substr(0, address.size() - suffix.size()) + ".x", insertPrefix, true);
        if (! parsed.valid)
            return {};
        const auto type = kitSurface.insertType(parsed.chain, parsed.index);
        // ".type" gives the bare type, while ".state" adds the bypass: a type "eq" gives "eq", or
        // "eq:off" when bypassed. An empty type is returned as it is, so it never becomes ":off".
        if (suffix == ".type" || type.empty())
            return type;
        const auto bypass = "insert:" + parsed.chain + "." + std::to_string(parsed.index) + ".bypass";
        return kitSurface.insertValue(bypass) > 0.5f ? type + ":off" : type;
    }
    // The prefix and suffix take 14 characters, so 15 makes sure the piece id between them has at
    // least one.
    if (startsWith(address, piecePrefix) && address.size() >= 15 && endsWith(address, ".variant"))
        return kitSurface.currentVariant(address.substr(piecePrefix.size(), address.size() - piecePrefix.size() -
                                                                                std::string_view(".variant").size()));
    return stateValue(address);
}

// ---- Automation --------------------------------------------------------------------------------------------------

void SkinView::mouseDown(const juce::MouseEvent& e)
{
    // originalComponent is the component the press landed on, not this page. It is matched against
    // the items' widgets, so a press on a child inside a widget opens no menu.
    if (e.mods.isRightButtonDown())
        showAutomationMenu(e.originalComponent);
}

Menu<int> SkinView::automationMenu(const std::string& address)
{
    const auto& hooks = kitSurface.automationHooks;
    const auto target = utf8(address);
    // -1 stands for no slot, so no row is ticked and "Stop Automating" is disabled.
    const int current = hooks.slotOf ? hooks.slotOf(target) : -1;
    Menu<int> menu;
    menu.addHeading(kitSurface.automationTargetName ? kitSurface.automationTargetName(target) : target);
    auto& folder = menu.addSubMenu("Automate from Your DAW");
    for (int slot = 0; slot < 32; ++slot)
    {
        // Slots count from 0 in the values and from 1 in the labels: slot 0 is "Automation 1". A
        // slot used by another target also shows that target's name.
        auto label = "Automation " + juce::String(slot + 1);
        const auto taken = hooks.slotName ? hooks.slotName(slot) : juce::String();
        if (taken.isNotEmpty() && slot != current)
            label << ": " << taken;
        folder.addValue(label, slot, slot == current);
    }
    menu.addSeparator();
    auto& surface = kitSurface;
    menu.addItem(
        "Stop Automating",
        [&surface, target]
        {
            // Assigning -1 releases the target. This row acts by itself, while the slot rows pass
            // their number to the callback given to show.
            if (surface.automationHooks.assign)
                surface.automationHooks.assign(target, -1);
        },
        current >= 0);
    return menu;
}

// Returns true only if the menu was opened. The hook, a matching item, and a binding that accepts
// automation and has a mixer control are all needed.
bool SkinView::showAutomationMenu(juce::Component* component)
{
    if (! kitSurface.automationHooks.assign || component == nullptr)
        return false;
    const auto found = std::find_if(items.begin(), items.end(),
                                    [component](const auto& item) { return item->widget.get() == component; });
    if (found == items.end())
        return false;
    const auto address = expandState((*found)->element.bind);
    const auto target = utf8(address);
    if (! acceptsAutomationTarget(target) || ! kitSurface.mixerControl(target))
        return false;
    // The slot is read now and handed on with the pick, so chooseAutomation compares against what
    // the menu showed.
    const int current = kitSurface.automationHooks.slotOf ? kitSurface.automationHooks.slotOf(target) : -1;
    juce::Component::SafePointer<SkinView> page(this);
    automationMenu(address).show(component,
                                 [page, address, current](const int& slot)
                                 {
                                     if (page != nullptr)
                                         page->chooseAutomation(address, current, slot);
                                 });
    return true;
}

void SkinView::chooseAutomation(const std::string& address, int current, int slot)
{
    const auto& hooks = kitSurface.automationHooks;
    if (! hooks.assign)
        return;
    const auto target = utf8(address);
    const auto taken = hooks.slotName ? hooks.slotName(slot) : juce::String();
    // A free slot, or the one the target already has, is assigned at once. Only a slot taken by
    // something else asks first, because existing automation on it would then move this target.
    if (taken.isEmpty() || slot == current)
    {
        hooks.assign(target, slot);
        return;
    }
    const auto slotText = "Automation " + juce::String(slot + 1);
    const auto name = kitSurface.automationTargetName ? kitSurface.automationTargetName(target) : target;
    auto dialog =
        Dialog::confirm(slotText + " is already used by " + taken,
                        "Any automation you've written on " + slotText + " will move " + name + " from now on.",
                        "Use " + slotText, "Cancel");
    juce::Component::SafePointer<SkinView> page(this);
    auto onResult = [page, target, slot](Dialog::Result result)
    {
        // The page may be gone or the hook cleared by the time the dialog is answered, so both are
        // checked again here instead of using the reference from above.
        if (page == nullptr || ! result.accepted)
            return;
        if (const auto& assign = page->kitSurface.automationHooks.assign)
            assign(target, slot);
    };
    // A showDialog callback takes over if it is set. Otherwise the dialog is laid over this page,
    // and the result is handled the same way.
    if (showDialog)
        showDialog(std::move(dialog), std::move(onResult));
    else
        Dialog::showOverlay(this, std::move(dialog), std::move(onResult), DialogOverlayOptions{0.65f, false});
}
} // namespace halvek::drums::skin
