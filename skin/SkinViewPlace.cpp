/*
 * Turns skin elements into live widgets. place picks a widget by element type, sizes it, wires its
 * callbacks, adds it as a child and stores it in items; elements without a widget are dropped. The
 * helpers wire sliders, sheet buttons and value boxes to one of three targets: a kit control on
 * kitSurface, a parameter reached through attachments, or the skin's own state through applyClick.
 * Callbacks hold a raw pointer to their Item and read its element when they fire, so bindings and
 * state templates are resolved at click time rather than at placement.
 */
#include "platform/FileNames.h"
#include "skin/SkinView.h"

#include "kithost/KitSurface.h"
#include "kits/KitModel.h"
#include "skin/Conditions.h"
#include "skin/SheetButton.h"
#include "skin/SheetSlider.h"
#include "skin/SkinWidgets.h"
#include "state/ParameterFactories.h"
#include "ui/ClickFocus.h"
#include "ui/ComponentProperties.h"
#include "ui/Typefaces.h"

#include <algorithm>
#include <cmath>

namespace halvek::drums::skin
{
namespace
{
// The comparison covers at most head.size() characters, so a text shorter than head is unequal and
// gives false.
bool startsWith(const std::string& text, std::string_view head)
{
    return text.compare(0, head.size(), head) == 0;
}
} // namespace

juce::Rectangle<int> SkinView::sheetGeometry(const std::string& imageName, juce::Point<int> at)
{
    // Frames are stacked vertically, so the height is divided by the frame count and then by the
    // skin scale. A 128 by 6400 bitmap with 50 frames at scale 2 gives a 64 by 64 widget. An image
    // that isn't valid keeps its position but gets zero size.
    const auto image = bitmap(imageName);
    if (! image.isValid())
        return {at.x, at.y, 0, 0};
    const int scale = std::max(1, skin.scale);
    return {at.x, at.y, image.getWidth() / scale, image.getHeight() / frameCount(imageName) / scale};
}

void SkinView::place(const Element& element)
{
    // Elements without an id can't be excluded.
    if (! element.id.empty() && excluded.count(element.id) != 0)
        return;
    // The Item lives on the heap and only its owning pointer moves into items at the end, so the
    // addresses captured by the callbacks below stay the same.
    auto item = std::make_unique<Item>();
    item->element = element;
    const auto& e = item->element;
    // The element keeps the unexpanded template; item->image records the name it resolved to at
    // placement.
    const auto imageName = expandState(e.image);
    item->image = imageName;
    const int scale = std::max(1, skin.scale);
    // An explicit element height replaces the frame height, while position and width still come
    // from the sheet.
    const auto sized = [&](juce::Rectangle<int> bounds)
    {
        if (e.height > 0)
            bounds.setHeight(e.height);
        return bounds;
    };

    if (e.type == "meter")
    {
        if (e.style == "bar")
        {
            auto meter = std::make_unique<BarMeter>(e.colour);
            meter->ladder = e.ladder;
            meter->peakHoldMs = e.peakHoldMs;
            meter->horizontal = e.orientation == "horizontal";
            meter->fromRight = e.from == "right";
            meter->setBounds(e.at.x, e.at.y, e.size.x, e.size.y);
            item->widget = std::move(meter);
        }
        else
        {
            auto picture = std::make_unique<SheetPicture>(sheet(imageName));
            picture->setBounds(sheetGeometry(imageName, e.at));
            item->widget = std::move(picture);
        }
        // Reduction meters get no tap here, and neither do meters that name no point.
        if (e.mode != "reduction" && ! e.meter.empty())
        {
            // One tap per point: two taps would take each other's readings.
            const auto point = expandState(e.meter);
            // Points are compared by expanded name, so two templates that resolve to the same
            // point share one tap. kitSurface is asked for a new one only when no item placed
            // earlier has it.
            for (const auto& other : items)
                if (other->meter != nullptr && other->meter->name() == point)
                    item->meter = other->meter;
            if (item->meter == nullptr)
                item->meter = kitSurface.meter(point);
        }
    }
    else if (e.type == "menu")
    {
        auto button = std::make_unique<SheetButton>(sheet(imageName), frameCount(imageName));
        button->setBounds(sized(sheetGeometry(imageName, e.at)));
        button->labelFont = look.font(e.fontSize > 0 ? e.fontSize : skin.valueFontSize);
        button->labelColour = skin.valueText;
        button->labelOffset = e.textOffset;
        if (e.list == "outputs")
            markNoControlSurface(*button);
        auto* placed = item.get();
        button->onClickWithModifiers = [this, placed]
        {
            // Copy the element before goToPage, which refreshes the view, so that openMenu works
            // from its own copy whatever the refresh does to the item. goToPage is used rather
            // than applySet because applySet would leave an overlay page that is already open.
            const auto menuElement = placed->element;
            if (const auto assignment = parseSet(menuElement.set))
                goToPage(assignment->name, assignment->value);
            openMenu(menuElement);
        };
        item->widget = std::move(button);
    }
    else if (e.type == "image")
    {
        auto picture = std::make_unique<SheetPicture>(sheet(imageName));
        picture->setBounds(sheetGeometry(imageName, e.at));
        picture->setFrame(e.frame);
        item->widget = std::move(picture);
    }
    else if (e.type == "filmstrip")
    {
        // The helper sets the bounds, the widget and the binding; the shared steps at the end of
        // place still apply.
        placeFilmstrip(*item, imageName);
    }
    else if (e.type == "button" && ! imageName.empty())
    {
        auto button = std::make_unique<SheetButton>(sheet(imageName), frameCount(imageName));
        button->setBounds(sized(sheetGeometry(imageName, e.at)));
        // Ownership moves into the item before the helper runs, so keep a reference of the
        // concrete type: item->widget no longer offers the SheetButton interface.
        auto& ref = *button;
        item->widget = std::move(button);
        placeSheetButton(*item, ref);
    }
    else if (e.type == "button")
    {
        // Without its own "on" text, the toggle shows the same text in both states.
        auto toggle = std::make_unique<TextToggle>(platform::shownText(e.text),
                                                   platform::shownText((e.textOn.empty() ? e.text : e.textOn)),
                                                   look.font(skin.valueFontSize), skin.valueText);
        toggle->setBounds(e.rect);
        auto* placed = item.get();
        toggle->onClick = [this, placed] { applyClick(placed->element); };
        item->widget = std::move(toggle);
    }
    else if (e.type == "veil")
    {
        item->widget = std::make_unique<Veil>(e.colour);
        item->widget->setBounds(e.rect);
    }
    else if (e.type == "dropzone")
    {
        // An element without a loadedImage passes a null sheet for the loaded look.
        auto zone = std::make_unique<DropZone>(
            sheet(imageName), e.loadedImage.empty() ? nullptr : sheet(expandState(e.loadedImage)), e.colour,
            e.cursorColour, e.labelAt, look.font(skin.valueFontSize), skin.valueText);
        zone->setBounds(e.rect);
        auto* placed = item.get();
        zone->onClick = [this, placed] { applyClick(placed->element); };
        // The piece is expanded at the moment of the drop, so one zone can serve whichever piece
        // the state selects by then.
        zone->onDrop = [this, placed](const std::string& path)
        { kitSurface.setUserSample(expandState(placed->element.piece), path); };
        item->widget = std::move(zone);
    }
    else if (placeGrooveWidget(*item))
    {
    }
    else if (e.type == "value")
    {
        auto box = std::make_unique<ValueBox>(look.font(skin.valueFontSize), skin.valueText, 1);
        box->setBounds(e.rect);
        auto& ref = *box;
        item->widget = std::move(box);
        placeValueBox(*item, ref);
    }
    else if (e.type == "text" && e.source == "hihatCC" && kitSurface.drumMaps().setHihatCC)
    {
        auto box = std::make_unique<ValueBox>(look.font(skin.menuFontSize), skin.valueText, 0);
        box->setBounds(e.rect);
        box->setRange(0.0, 127.0, 1.0);
        // Double-clicking with Alt held returns the box to 4.
        box->setDoubleClickReturnValue(true, 4.0, juce::ModifierKeys::altModifier);
        markNoControlSurface(*box);
        auto* raw = box.get();
        box->onValueChange = [this, raw]
        {
            auto& noteMaps = kitSurface.drumMaps();
            // While applying is set, value changes aren't written back to the note maps, which
            // keeps a programmatic update from echoing as a user edit.
            if (! applying && noteMaps.setHihatCC)
                noteMaps.setHihatCC(juce::roundToInt(raw->getValue()));
        };
        item->widget = std::move(box);
    }
    else if (e.type == "text" && ! imageName.empty())
    {
        auto text = std::make_unique<BitmapText>(bitmap(imageName), scale);
        text->placeholder = platform::shownText(e.placeholder);
        text->setBounds(e.rect);
        item->widget = std::move(text);
    }
    else if (e.type == "text" && e.source != "tempo" && e.source != "groove")
    {
        auto label = std::make_unique<TextLabel>(look.font(e.fontSize > 0 ? e.fontSize : skin.menuFontSize),
                                                 e.hasColour ? e.colour : skin.valueText);
        label->setBounds(e.rect);
        item->widget = std::move(label);
    }
    else if (e.type == "hitbox")
    {
        auto hitbox = std::make_unique<Hitbox>();
        hitbox->ellipse = e.shape == "ellipse";
        hitbox->setBounds(e.rect);
        auto* placed = item.get();
        hitbox->onClick = [this, placed] { applyClick(placed->element); };
        item->widget = std::move(hitbox);
    }

    // No branch produced a widget, so the item is destroyed here and never enters items.
    if (item->widget == nullptr)
        return;
    item->widget->setComponentID(platform::shownText(e.id));
    // addChildComponent leaves visibility as it is, so the result of shows survives;
    // addAndMakeVisible would override it.
    item->widget->setVisible(shows(e));
    addChildComponent(*item->widget);
    // A click leaves the keyboard where it was: a switch that took it would toggle again on Return or Space.
    keepClicksFromFocus(*item->widget);
    // This has to follow the bounds and the component ID, because the companions are positioned
    // from the first and the spinner's ID is built from the second.
    if (e.type == "menu" && startsWith(e.list, "piece:"))
        addPieceMenuCompanions(*item);
    items.push_back(std::move(item));
}

// Gives a piece menu a text pill below it and a spinner to its left. Both are owned by the item
// and added with addChildComponent, which doesn't show them. constrainedWithin shifts them back
// inside the page when the button sits near an edge.
void SkinView::addPieceMenuCompanions(Item& item)
{
    const auto button = item.widget->getBounds();
    const auto page = getLocalBounds();
    const juce::String text = "Not downloaded";
    const auto size = Pill::sizeFor(text);
    auto pill = std::make_unique<Pill>(text, look.accent);
    pill->setBounds(juce::Rectangle<int>(button.getCentreX() - size.x / 2, button.getBottom() + 5, size.x, size.y)
                        .constrainedWithin(page));
    addChildComponent(*pill);
    item.pill = std::move(pill);

    // The spinner is as high as the button, within 14 to 24 pixels. A button at x 100 with height
    // 20 gets a 20 pixel spinner at x 77; a button 40 high gets one of 24.
    const int side = std::clamp(button.getHeight(), 14, 24);
    auto spinner = std::make_unique<Spinner>();
    spinner->setBounds(juce::Rectangle<int>(button.getX() - 3 - side, button.getCentreY() - side / 2, side, side)
                           .constrainedWithin(page));
    // A menu with the ID "kick" gets a spinner with the ID "kick.loading".
    spinner->setComponentID(item.widget->getComponentID() + ".loading");
    addChildComponent(*spinner);
    item.spinner = std::move(spinner);
}

void SkinView::placeFilmstrip(Item& item, const std::string& imageName)
{
    using Style = juce::Slider::SliderStyle;
    const auto& e = item.element;
    const auto geometry = sheetGeometry(imageName, e.at);
    Style style = Style::RotaryHorizontalVerticalDrag;
    bool small = false;
    // Any drag value other than "rotary" and "horizontal", an empty one included, means vertical.
    if (e.drag != "rotary")
    {
        const bool horizontal = e.drag == "horizontal";
        const int extent = horizontal ? geometry.getWidth() : geometry.getHeight();
        // A linear slider maps its range onto its own length, which is too coarse on a short
        // strip. Below 100 pixels along the drag axis a rotary drag style is used instead, so the
        // drag distance can be longer than the control.
        small = extent < 100;
        if (small)
            style = horizontal ? Style::RotaryHorizontalDrag : Style::RotaryVerticalDrag;
        else
            style = horizontal ? Style::LinearHorizontal : Style::LinearVertical;
    }
    auto slider = std::make_unique<SheetSlider>(style, sheet(imageName), frameCount(imageName));
    // A full sweep takes 167 pixels here, and the element's dragSpeed isn't consulted for small
    // strips.
    if (small)
        slider->setMouseDragSensitivity(167);
    else if (e.dragSpeed > 0.0f)
    {
        // A higher speed raises the gain and shortens the full sweep: speed 2 gives a gain of 1.2
        // and 175 pixels, speed 0.5 gives 0.3 and 700. The lower bound of 1 matters for extreme
        // speeds, where rounding would otherwise reach zero.
        slider->dragGain = 0.6f * e.dragSpeed;
        slider->setMouseDragSensitivity(std::max(1, static_cast<int>(std::lround(350.0 / e.dragSpeed))));
    }
    slider->power = e.taperPower;
    slider->unity = e.taperUnity;
    slider->skew = e.taperSkew;
    // The floor is held below 1, whatever the skin asks for.
    slider->floor = std::clamp(e.taperFloor, 0.0, 0.99);
    slider->setBounds(geometry);
    auto& ref = *slider;
    item.widget = std::move(slider);

    // Stays false when the binding leads to neither a kit control nor a known parameter; such a
    // slider gets no value hint.
    bool wired = false;
    if (kitSurface.isControl(e.bind))
    {
        markNoControlSurface(ref);
        wireState(ref, item);
        const auto control = mixer::parseControlId(expandState(e.bind));
        // Pan controls are flagged for reversed frames. A binding that doesn't parse leaves the
        // flag false.
        ref.reversedFrames = control && control->kind == mixer::ControlKind::pan;
        wired = true;
    }
    else
    {
        const auto id = KitSurface::settingParameter(e.bind);
        if (id.isEmpty())
            markNoControlSurface(ref);
        else if (auto* parameter = attachments.lookup(id))
        {
            attachHostSlider(item, ref, *parameter);
            // Host parameters carry no control kind, so pan is recognised by the parameter's
            // class.
            ref.reversedFrames = dynamic_cast<const params::PanParameter*>(parameter) != nullptr;
            wired = true;
        }
    }
    if (wired)
        detail::ValueHintHolder::attach(ref,
                                        skin.valuePopup.enabled ? pillHint(e, item, ref) : valueHint(e, item, ref));
}

// Chooses the click behaviour in a fixed order: kit control, parameter toggle, button that writes
// a fixed value, then plain skin click. The first match returns, so one button never gets two of
// these.
void SkinView::placeSheetButton(Item& item, SheetButton& button)
{
    const auto& e = item.element;
    auto* placed = &item;
    auto* raw = &button;
    if (! e.bind.empty() && kitSurface.isControl(e.bind))
    {
        markNoControlSurface(button);
        button.onClickWithModifiers = [this, placed, raw] { clickKitButton(*placed, raw->clickModifiers()); };
        return;
    }
    if (! e.bind.empty() && ! e.hasValue)
    {
        // Here the button keeps its own on/off state and flips on a click, which the parameter
        // attachment then follows. The other branches leave this off and act through a click
        // callback.
        button.setClickingTogglesState(true);
        const auto id = KitSurface::settingParameter(e.bind);
        if (id.isEmpty())
            markNoControlSurface(button);
        else
            attachments.attachButton(button, id);
        return;
    }
    // Only bindings with hasValue get this far, so the click writes that value instead of
    // toggling.
    if (! e.bind.empty())
    {
        markNoControlSurface(button);
        button.onClickWithModifiers = [this, placed] { writeValueButton(*placed); };
        return;
    }
    button.onClickWithModifiers = [this, placed] { applyClick(placed->element); };
}

void SkinView::placeValueBox(Item& item, ValueBox& box)
{
    const auto& e = item.element;
    if (kitSurface.isControl(e.bind))
    {
        markNoControlSurface(box);
        wireState(box, item);
        // The box reads as the control's own short text ("-6.0", "L25").
        auto* placed = &item;
        // The number passed in is ignored; the text is asked for by control ID, expanded on each
        // call so that it follows the current state.
        box.textFromValueFunction = [this, placed](double)
        { return kitSurface.valueText(expandState(placed->element.bind)); };
        return;
    }
    const auto id = KitSurface::settingParameter(e.bind);
    if (id.isEmpty())
    {
        markNoControlSurface(box);
        return;
    }
    // The parameter is recorded on the item only when the lookup finds it; otherwise the box stays
    // unattached.
    if (auto* parameter = attachments.lookup(id))
    {
        attachments.attachSlider(box, id);
        item.parameter = parameter;
    }
}
} // namespace halvek::drums::skin
