/*
 * Connects sliders and buttons to kit controls and host parameters, and keeps what they show up to
 * date. User input goes out through the callbacks set in attachHostSlider and wireState and
 * through the click methods; the refresh methods walk the items and bring current values back
 * without notifying. Both directions share the applying flag, which is true while values are
 * filled in, so that wireState's callback does not write them back. A drag fixes its target when
 * it starts, and each gesture opened then has to be closed when it ends.
 */
#include "platform/FileNames.h"
#include "skin/SkinView.h"

#include "kithost/KitSurface.h"
#include "mixer/MixerHost.h"
#include "skin/Conditions.h"
#include "skin/MapMenus.h"
#include "skin/SheetButton.h"
#include "skin/SheetSlider.h"
#include "skin/SkinWidgets.h"

#include <algorithm>
#include <cmath>

namespace halvek::drums::skin
{
namespace
{
bool startsWith(const std::string& text, std::string_view head)
{
    // compare stops at the end of a shorter text and reports a difference, so no size test is
    // needed.
    return text.compare(0, head.size(), head) == 0;
}

juce::String utf8(const std::string& text)
{
    return platform::shownText(text);
}

// The value limited to the parameter's range: through its normalised position, limited to 0 .. 1.
float limitedTo(const juce::RangedAudioParameter& parameter, float value)
{
    return parameter.convertFrom0to1(std::clamp(parameter.convertTo0to1(value), 0.0f, 1.0f));
}

void setLabel(SheetButton& button, const juce::String& text)
{
    // Refreshes call this again and again; the test keeps an unchanged label from causing a
    // repaint.
    if (button.label == text)
        return;
    button.label = text;
    button.repaint();
}

// Whether a learn action's target is being learned: "learnCC" the hi-hat controller, else "learn trigger=T
// slot=S" that trigger's slot.
bool isLearning(const DrumMaps& maps, const std::string& action)
{
    // "learn trigger=kick slot=2" gives three words, from which the trigger "kick" and the slot 2
    // are read. Any other number of words, or a missing "=", counts as not learning.
    const auto words = juce::StringArray::fromTokens(utf8(action), " ", "");
    if (words.isEmpty())
        return false;
    if (words[0] == "learnCC")
        return maps.learnTarget.controller;
    if (words.size() != 3 || ! words[1].containsChar('=') || ! words[2].containsChar('='))
        return false;
    const auto target = words[1].fromFirstOccurrenceOf("=", false, false);
    const auto slot = words[2].fromFirstOccurrenceOf("=", false, false).getIntValue();
    const auto& learning = maps.learnTarget;
    // An empty trigger id means that no slot is being learned, so it must not match an action
    // whose trigger is empty as well.
    return learning.triggerId.isNotEmpty() && learning.triggerId == target && learning.slot == slot;
}

void setFollower(SkinView::Follower& follower, float value, bool dragging)
{
    // During a drag onDragStart has already opened the gesture, so only the value is sent. Any
    // other change opens and closes a gesture of its own.
    if (dragging)
        follower.attachment->setValueAsPartOfGesture(value);
    else
        follower.attachment->setValueAsCompleteGesture(value);
}
} // namespace

void SkinView::addFollower(Item& item, juce::RangedAudioParameter& parameter)
{
    auto follower = std::make_unique<Follower>();
    follower->parameter = &parameter;
    // The attachment serves for writing only: its callback is empty, so a follower that changes
    // elsewhere does not move the slider.
    follower->attachment = std::make_unique<juce::ParameterAttachment>(
        parameter, [](float) {}, nullptr);
    item.followers.push_back(std::move(follower));
}

void SkinView::attachHostSlider(Item& item, juce::Slider& slider, juce::RangedAudioParameter& parameter)
{
    attachments.attachSlider(slider, parameter.getParameterID());
    item.parameter = &parameter;
    // The parameter keeps its default as a position in 0 .. 1, while the slider wants a value in
    // the parameter's own units. A double click or a click with Alt held restores it.
    slider.setDoubleClickReturnValue(true, parameter.convertFrom0to1(parameter.getDefaultValue()),
                                     juce::ModifierKeys::altModifier);
    // Entries without a parameter are passed over, and so is the slider's own parameter, which
    // would otherwise be written twice.
    for (const auto& entry : item.element.alsoBind)
        if (auto* other = attachments.lookup(KitSurface::settingParameter(entry));
            other != nullptr && other != &parameter)
            addFollower(item, *other);

    // The callbacks keep a plain pointer to the item. That works because items are held by
    // pointer, so their addresses stay the same as the list grows, and because the item owns the
    // slider that holds the callbacks.
    auto* placed = &item;
    slider.onDragStart = [placed]
    {
        placed->dragging = true;
        for (auto& follower : placed->followers)
            follower->attachment->beginGesture();
    };
    slider.onDragEnd = [placed]
    {
        placed->dragging = false;
        for (auto& follower : placed->followers)
            follower->attachment->endGesture();
    };
    // This return comes after the drag callbacks, because the dragging flag is needed even for a
    // slider without followers.
    if (item.followers.empty())
        return;
    slider.onValueChange = [placed]
    {
        // Slider listeners run before onValueChange, so the attachment has already written the
        // parameter. Its position is passed on, not its value: on linear ranges, 0.5 becomes 5 for
        // a follower running 0 .. 10 and 50 for one running 0 .. 100.
        const float v = placed->parameter->getValue();
        for (auto& follower : placed->followers)
            setFollower(*follower, follower->parameter->convertFrom0to1(v < 0.0f ? 0.0f : std::min(v, 1.0f)),
                        placed->dragging);
    };
}

void SkinView::wireState(juce::Slider& slider, Item& item)
{
    // Entries are sorted once by what they name. Kit controls are stored as written and expanded
    // at each change, so they follow the page's state; host parameters become followers; an entry
    // that is neither is dropped. The alias is resolved only for this test.
    for (const auto& entry : item.element.alsoBind)
    {
        const auto normalised = kitSurface.resolveControlAlias(entry);
        if (startsWith(normalised, "insert:") || kitSurface.tweakAddress(utf8(normalised)).valid ||
            kitSurface.mixerControl(utf8(normalised)))
            item.kitAlsoBind.push_back(entry);
        else if (auto* parameter = attachments.lookup(KitSurface::settingParameter(entry)))
            addFollower(item, *parameter);
    }

    auto* placed = &item;
    auto* control = &slider;
    slider.onValueChange = [this, placed, control]
    {
        // Values filled in by a refresh stop here; otherwise showing a control's value would write
        // it again.
        if (applying)
            return;
        const auto& e = placed->element;
        double v = control->getValue();
        // An inverted slider runs 0 .. 1 against the control's direction. On a linear range of 0
        // .. 10, a slider at 0.25 gives the position 0.75 and so the value 7.5.
        if (e.invert)
            v = kitSurface.controlRange(expandState(e.bind)).convertFrom0to1(std::clamp(1.0 - v, 0.0, 1.0));
        // A drag keeps the control and the moving decision it started with, even if the page's
        // state changes under the mouse. Changes outside a drag, such as a turn of the mouse
        // wheel, work both out afresh.
        const auto key = placed->dragging ? placed->resolvedKey : expandState(e.bind);
        const bool moving = placed->dragging ? placed->moving : decideMoving(*placed);
        // A change outside a drag that also moves other controls gets a gesture around all of its
        // writes.
        const bool ownGesture = moving && ! placed->dragging;
        if (ownGesture)
            kitSurface.beginGesture(key);
        // The old value has to be read before the write. The difference comes from reading the
        // control again, not from the slider, so the targets move by what the control really took
        // on.
        const float before = kitSurface.controlValue(utf8(key));
        kitSurface.setControlValue(utf8(key), static_cast<float>(v));
        if (moving)
            moveTargets(*placed, key, kitSurface.controlValue(utf8(key)) - before);
        if (ownGesture)
            kitSurface.endGesture(key);
        // These controls receive the slider's value itself, whereas moveTargets by default shifts
        // its targets by the difference.
        for (const auto& also : placed->kitAlsoBind)
            kitSurface.setControlValue(utf8(expandState(also)), static_cast<float>(v));
        // Followers get the same value here, limited to their own range, and not the same position
        // as in attachHostSlider.
        for (auto& follower : placed->followers)
            setFollower(*follower, limitedTo(*follower->parameter, static_cast<float>(v)), placed->dragging);
    };
    slider.onDragStart = [this, placed]
    {
        placed->dragging = true;
        // The key is stored before the gesture opens, because the drag's writes and the closing
        // call in onDragEnd use it again.
        placed->resolvedKey = expandState(placed->element.bind);
        kitSurface.beginGesture(placed->resolvedKey);
        for (auto& follower : placed->followers)
            follower->attachment->beginGesture();
        placed->moving = decideMoving(*placed);
        // Controls moved along get a gesture of their own only if they are mixer controls and a
        // hook is set.
        if (placed->moving && kitSurface.automationHooks.gesture)
            for (const auto& target : placed->element.move)
            {
                const auto normalised = kitSurface.resolveControlAlias(expandState(target));
                if (kitSurface.mixerControl(utf8(normalised)))
                    kitSurface.automationHooks.gesture(utf8(normalised), true);
            }
    };
    slider.onDragEnd = [this, placed]
    {
        placed->dragging = false;
        for (auto& follower : placed->followers)
            follower->attachment->endGesture();
        if (placed->moving && kitSurface.automationHooks.gesture)
            for (const auto& target : placed->element.move)
            {
                const auto normalised = kitSurface.resolveControlAlias(expandState(target));
                if (kitSurface.mixerControl(utf8(normalised)))
                    kitSurface.automationHooks.gesture(utf8(normalised), false);
            }
        // The loop above still needs the flag, so it is cleared only now. The main gesture is
        // closed last and under the stored key, even if the binding has come to name another
        // control.
        placed->moving = false;
        kitSurface.endGesture(placed->resolvedKey);
    };
}

bool SkinView::decideMoving(const Item& item)
{
    const auto& e = item.element;
    if (e.move.empty())
        return false;
    // Without a moveWhen control the targets move with each change; with one, only while its value
    // is above 0.5.
    return e.moveWhen.empty() || kitSurface.controlValue(utf8(expandState(e.moveWhen))) > 0.5f;
}

void SkinView::moveTargets(const Item& item, const std::string& key, float difference)
{
    // A control that stayed where it was, for example at the end of its range, moves nothing, not
    // even targets that copy its value.
    if (difference == 0.0f)
        return;
    const auto& e = item.element;
    for (const auto& written : e.move)
    {
        const auto target = expandState(written);
        // State can expand a target to the very control being changed, which must not move a
        // second time.
        if (target == key)
            continue;
        const auto range = kitSurface.controlRange(target);
        const double current = kitSurface.controlValue(utf8(target));
        // If the control goes from 40 to 50, the difference is 10. A target at 70 then goes to 80,
        // to 60 with moveInvert, or to 50 with moveSame, which wins if both are set.
        double next = e.moveSame     ? kitSurface.controlValue(utf8(key))
                      : e.moveInvert ? current - difference
                                     : current + difference;
        // Each target stops at the ends of its own range. One at 95 in a range up to 100 goes to
        // 100 on a step of 10, and a step back of 10 then takes it to 90.
        next = std::clamp(next, range.start, range.end);
        if (next != current)
            kitSurface.setControlValue(utf8(target), static_cast<float>(next));
    }
}

void SkinView::clickKitButton(const Item& item, juce::ModifierKeys modifiers)
{
    const auto& e = item.element;
    const auto key = expandState(e.bind);
    // The Alt value comes before everything else, even for the solo button of a bus.
    if (e.hasAltValue && modifiers.isAltDown())
    {
        kitSurface.setControlValue(utf8(key), e.altValue);
        return;
    }
    // A bus solo without a fixed value cannot simply be flipped, because the click may change the
    // solo of other buses too. With a fixed value it is written like any other control.
    if (! e.hasValue)
        if (const auto control = kitSurface.mixerControl(utf8(key));
            control && control->scope == mixer::ControlScope::bus && control->kind == mixer::ControlKind::solo)
        {
            clickBusSolo(control->name, modifiers);
            return;
        }
    // Without a fixed value the button is a switch: above 0.5 it goes to 0, otherwise to 1.
    const float value = e.hasValue ? e.value : (kitSurface.controlValue(utf8(key)) > 0.5f ? 0.0f : 1.0f);
    kitSurface.setControlValue(utf8(key), value);
}

void SkinView::clickBusSolo(const std::string& bus, juce::ModifierKeys modifiers)
{
    auto* mixer = kitSurface.mixerHost;
    const auto buses = kitSurface.buses();
    if (mixer == nullptr || buses.empty())
        return;
    auto soloed = mixer->soloedBuses();
    const bool wasSoloed = soloed.count(bus) != 0;
    // Alt acts on all buses at once. With A soloed among A, B and C, an Alt click on B solos all
    // three, and an Alt click on A clears every solo.
    if (modifiers.isAltDown())
    {
        soloed.clear();
        if (! wasSoloed)
            for (const auto& entry : buses)
                soloed.insert(entry.name);
    }
    else if (wasSoloed)
        soloed.erase(bus);
    else
    {
        // A plain click replaces the solos there are; the mixer's latch or the Shift key adds to
        // them instead.
        if (! mixer->soloLatched() && ! modifiers.isShiftDown())
            soloed.clear();
        soloed.insert(bus);
    }
    // The finished set is handed over in one call, so the mixer is not given the steps in between.
    mixer->setSoloedBuses(soloed);
}

void SkinView::writeValueButton(const Item& item)
{
    auto* parameter = attachments.lookup(KitSurface::settingParameter(item.element.bind));
    if (parameter == nullptr)
        return;
    // This attachment lives only for the one write, which opens and closes its own gesture.
    juce::ParameterAttachment once(
        *parameter, [](float) {}, nullptr);
    once.setValueAsCompleteGesture(limitedTo(*parameter, item.element.value));
}

void SkinView::refreshControls()
{
    const juce::ScopedValueSetter<bool> quiet(applying, true);
    for (const auto& item : items)
    {
        auto* slider = dynamic_cast<juce::Slider*>(item->widget.get());
        const auto& e = item->element;
        if (slider == nullptr || e.bind.empty() || ! kitSurface.isControl(e.bind))
            continue;
        const auto key = expandState(e.bind);
        // A control the kit gives no description for is disabled, and its slider keeps the value
        // it last showed.
        const auto description = kitSurface.parameterInfo(key);
        // A bus's pan does nothing while the bus goes to a mono output.
        const bool enabled = description.has_value() && ! busPanOnMonoOutput(key);
        if (slider->isEnabled() != enabled)
            slider->setEnabled(enabled);
        // A slider the user is holding is not overwritten. The mouse test also covers a press that
        // has not become a drag.
        if (! description || item->dragging || slider->isMouseButtonDown())
            continue;
        const auto range = kitSurface.controlRange(key);
        // The default is made a legal value of the range before it is turned into a position. On a
        // linear range of 0 .. 10, a default of 2 lies at 0.8 on an inverted slider.
        const double defaultValue = e.invert
                                        ? 1.0 - range.convertTo0to1(range.snapToLegalValue(description->defaultValue))
                                        : static_cast<double>(description->defaultValue);
        slider->setDoubleClickReturnValue(true, defaultValue, juce::ModifierKeys::altModifier);
        const double value = kitSurface.controlValue(platform::shownText(key));
        if (e.invert)
        {
            // An inverted slider keeps the plain range 0 .. 1 without steps; the control's own
            // range enters only through the conversions.
            if (slider->getMinimum() != 0.0 || slider->getMaximum() != 1.0 || slider->getInterval() != 0.0)
                slider->setRange(0.0, 1.0, 0.0);
            slider->setValue(1.0 - range.convertTo0to1(std::clamp(value, range.start, range.end)),
                             juce::dontSendNotification);
            continue;
        }
        // The range has to be in place before the value, because a slider limits each value to the
        // range it has. It is set only when some part of it differs.
        if (slider->getMinimum() != range.start || slider->getMaximum() != range.end ||
            slider->getInterval() != range.interval || slider->getSkewFactor() != range.skew ||
            slider->isSymmetricSkew() != range.symmetricSkew)
            slider->setNormalisableRange(range);
        slider->setValue(value, juce::dontSendNotification);
    }
}

void SkinView::refreshButtons()
{
    const bool current = ! isCurrent || isCurrent();
    auto& drumMaps = kitSurface.drumMaps();
    // Values match when they round to the same whole number: 2.4 matches 2, but 2.6 does not.
    const auto same = [](double a, double b) { return std::lround(a) == std::lround(b); };
    for (const auto& item : items)
    {
        auto* button = dynamic_cast<juce::Button*>(item->widget.get());
        if (button == nullptr)
            continue;
        const auto& e = item->element;
        // Empty means that nothing below decides the state, and the button keeps the one it has.
        // When several rules apply, the last one wins, so an element's toggle outranks its
        // binding.
        std::optional<bool> on;
        if (auto* sheetButton = dynamic_cast<SheetButton*>(button))
        {
            const bool insert = startsWith(e.bind, "insert:");
            const bool kitControl = ! e.bind.empty() && kitSurface.isControl(e.bind);
            if (! insert && kitControl && e.type != "menu")
            {
                const double v = kitSurface.controlValue(utf8(expandState(e.bind)));
                on = e.hasValue ? same(v, e.value) : (v > 0.5) != e.invert;
            }
            if (insert)
            {
                const auto key = expandState(e.bind);
                const auto where = parseInsertAddress(key, "insert:", true);
                const auto type = where.valid ? kitSurface.insertType(where.chain, where.index) : std::string();
                const double v = kitSurface.insertValue(key);
                // A button that switches between two values is lit for either of them.
                const bool match =
                    e.hasValue ? same(v, e.value) || (e.hasAltValue && same(v, e.altValue)) : (v > 0.5) != e.invert;
                // An insert slot without a module is never lit, whatever its value.
                on = ! type.empty() && type != "empty" && match;
            }
            // A button that sets state is lit while the state already holds the value it would
            // set.
            if (! e.set.empty() && e.type != "menu")
                if (const auto assignment = parseSet(expandState(e.set)))
                    on = stateValue(assignment->name) == assignment->value;
            // What remains are bindings to host parameters; names without a parameter leave the
            // state undecided.
            if (e.hasValue && ! e.bind.empty() && ! kitControl)
            {
                const auto name = KitSurface::settingParameter(e.bind);
                if (attachments.lookup(name) != nullptr)
                    on = same(params.value(name), e.value);
            }
            if (e.action == "invertCC")
                on = drumMaps.invertCC && drumMaps.invertCC();
            // The button blinks while its target is being learned, lit for the first half of every
            // 500 of lastTick: 1200 leaves 200 and is lit, 1300 leaves 300 and is dark.
            if (startsWith(e.action, "learn"))
                on = isLearning(drumMaps, e.action) && std::fmod(lastTick, 500.0) < 250.0;
            if (e.showValue && e.list == "notes")
            {
                const int note = std::stoi(mapMenus().noteValue(expandState(e.bind)));
                setLabel(*sheetButton, note < 0 ? juce::String("----") : midiNoteName(note));
            }
            if (e.showValue && e.list == "mapPresets")
            {
                const bool user = drumMaps.currentKind();
                const auto name = drumMaps.currentName();
                setLabel(*sheetButton, "Map: " + (user ? name : DrumMaps::mapDisplayName(name)));
                const bool modified = drumMaps.isModified();
                if (sheetButton->dot != modified)
                {
                    sheetButton->dot = modified;
                    sheetButton->repaint();
                }
                const auto tip = juce::String(user ? "Your map: " : "Built-in map: ") +
                                 (user ? name : DrumMaps::mapDisplayName(name)) +
                                 (modified ? ", with unsaved changes" : "");
                if (sheetButton->getTooltip() != tip)
                    sheetButton->setTooltip(tip);
            }
            if (e.showValue && e.list == "effects")
                setLabel(*sheetButton, utf8(slotModuleName(e)));
            if (e.type == "menu" && startsWith(e.list, "piece:"))
                refreshPieceMenu(*item, *sheetButton, current);
            if (e.showValue && e.list == "outputs")
            {
                const auto key = expandState(e.bind);
                juce::String text;
                if (const auto description = kitSurface.parameterInfo(key))
                {
                    const auto index = std::llrint(kitSurface.controlValue(utf8(key)));
                    // A value outside the list of choices leaves the label empty.
                    if (index >= 0 && index < static_cast<long long>(description->choices.size()))
                        text = utf8(description->choices[static_cast<std::size_t>(index)]);
                }
                setLabel(*sheetButton, text);
            }
        }
        // This stands outside the SheetButton branch, so it holds for other kinds of button too.
        if (! e.toggle.empty())
            on = stateValue(expandState(e.toggle)) == "1";
        // The state is set without notifying, so showing it does not act like a click.
        if (on && button->getToggleState() != *on)
            button->setToggleState(*on, juce::dontSendNotification);
    }
}

std::string SkinView::imageChoice(const Element& element)
{
    // An empty value is looked up as "none", which lets a skin give it a picture. A value without
    // an entry falls back to the element's ordinary image.
    auto key = bindingState(expandState(element.imageByValue));
    if (key.empty())
        key = "none";
    const auto found = element.imageByImages.find(key);
    return found != element.imageByImages.end() ? found->second : expandState(element.image);
}

std::shared_ptr<ScaledSheet> SkinView::valueSheet(const Item& item, const std::string& imageName)
{
    // Ends in "#" and the image's name, so the sheet goes when the image's art is released.
    auto& cached = imageSheets[pageShown + "#value" + std::to_string(item.index) + "#" + imageName];
    // The first request fills the new entry and later ones return the same sheet, so refreshImages
    // can tell a change of image by comparing pointers. Item 4 of page "mix" showing "knob" uses
    // the key "mix#value4#knob".
    if (cached == nullptr)
        cached = std::make_shared<ScaledSheet>(bitmap(imageName), frameCount(imageName));
    return cached;
}

void SkinView::refreshImages(bool contentChanged)
{
    for (const auto& item : items)
    {
        const auto& e = item->element;
        if (e.imageByValue.empty())
            continue;
        auto* button = dynamic_cast<SheetButton*>(item->widget.get());
        auto* picture = dynamic_cast<SheetPicture*>(item->widget.get());
        if (button == nullptr && picture == nullptr)
            continue;
        // A picture's value changes on its own only when it reads an insert or the page's state.
        const bool dynamic = startsWith(e.imageByValue, "insert:") || e.imageByValue.find("${") != std::string::npos;
        // Only pictures are skipped here; buttons choose their image on every refresh.
        if (picture != nullptr && ! contentChanged && ! dynamic)
            continue;

        const auto name = imageChoice(e);
        item->image = name;
        auto chosen = valueSheet(*item, name);
        auto bounds = sheetGeometry(name, e.at);
        if (button != nullptr)
        {
            const int frames = frameCount(name);
            if (button->sheet != chosen || button->frames != frames)
            {
                button->sheet = std::move(chosen);
                button->frames = frames;
                button->dropTint();
                button->repaint();
            }
            // A button's own height replaces the one that follows from the image; pictures keep
            // the image's size.
            if (e.height >= 1)
                bounds.setHeight(e.height);
        }
        else if (picture->sheet != chosen)
        {
            picture->sheet = std::move(chosen);
            picture->repaint();
        }
        if (item->widget->getBounds() != bounds)
            item->widget->setBounds(bounds);
    }
}

void SkinView::refreshTexts()
{
    auto& noteMaps = kitSurface.drumMaps();
    for (const auto& item : items)
    {
        const auto& e = item->element;
        auto* widget = item->widget.get();
        if (auto* label = dynamic_cast<TextLabel*>(widget))
            label->setText(utf8(sourceText(e.source)));
        else if (auto* text = dynamic_cast<BitmapText*>(widget))
            text->setText(utf8(sourceText(e.source)));
        else if (auto* box = dynamic_cast<ValueBox*>(widget);
                 box != nullptr && e.source == "hihatCC" && noteMaps.hihatCC && ! box->isMouseButtonDown())
        {
            // While this is set, the callbacks that test applying ignore the new value. A box
            // under a pressed mouse button is left out altogether.
            const juce::ScopedValueSetter<bool> quiet(applying, true);
            box->setValue(noteMaps.hihatCC(), juce::dontSendNotification);
        }
    }
}
} // namespace halvek::drums::skin
