#pragma once

#include "kithost/MeterTap.h"
#include "skin/Repeaters.h"
#include "skin/Skin.h"
#include "skin/SkinLookAndFeel.h"
#include "ui/ControlAttachments.h"
#include "ui/Dialog.h"
#include "ui/ExternalDrag.h"
#include "ui/FileChooserPort.h"
#include "ui/KitPage.h"
#include "ui/Menu.h"
#include "ui/MenuPresentation.h"
#include "ui/ScaledSheet.h"
#include "ui/ValueHints.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace halvek
{
class ParamSet;
}

namespace halvek::drums
{
class KitSurface;
struct VariantInfo;
} // namespace halvek::drums

namespace halvek::drums::skin
{
class DropZone;
class FileBrowser;
class MapMenus;
class SheetButton;
class SheetSlider;
class ValueBox;

// The kit page: a kit's skin description turned into widgets drawn from its sprite sheets. It shows one page at a
// time with the overlay's elements on top, keeps its own "ui." state, and switches pages only once the new page's
// art is decoded, so a page is never shown half drawn. Message thread only; art decoding runs on the skin cache's
// threads, which touch only the skin's DecodedArt entries.
class SkinView : public KitPage, public MenuPresentation, public ArtOffThread
{
public:
    // A name read and written through the editor (a setting, a product value) instead of the page's state.
    struct Variable
    {
        std::function<std::string()> get;
        std::function<void(const std::string&)> set;
    };

    // A host parameter that follows a control's position.
    struct Follower
    {
        juce::RangedAudioParameter* parameter = nullptr; // lives as long as the processor
        std::unique_ptr<juce::ParameterAttachment> attachment;
    };

    // One placed element with its widget.
    struct Item
    {
        Element element;
        std::unique_ptr<juce::Component> widget;
        // The tap of the item's meter point, shared by the page's items that watch the same point.
        std::shared_ptr<MeterTap> meter;
        std::string image;
        // The "Not downloaded" pill and the loading spinner of a piece menu.
        std::unique_ptr<juce::Component> pill, spinner;
        // The host parameter of a filmstrip or value box; null when it is bound to none.
        juce::RangedAudioParameter* parameter = nullptr;
        // The binding as expanded when the current drag began.
        std::string resolvedKey;
        std::vector<std::unique_ptr<Follower>> followers;
        std::vector<std::string> kitAlsoBind;
        bool dragging = false;
        bool moving = false;
        int index = -1;
        // Lights: lit since the last refresh, lit until (ms), the frame and brightness (0 .. 1) they show.
        bool lit = false;
        double litUntil = -1;
        int lightFrame = 1;
        float brightness = 1.0f;
        // A reduction meter's smoothed value and the tick time it was taken at (-1: none yet).
        float reduction = 0.0f;
        double reductionMs = -1;
        // When a drop zone's sample was last played (ms; -1: never).
        double hitMs = -1;
        // The visibility was worked out once since the item was made or the currency predicate replaced: while the
        // page is not current, conditions on pieces keep that answer.
        bool visibilityEvaluated = false;
    };

    // What one page shows: its elements (repeaters expanded, overlay last), which of them wait for their
    // condition, and the images it needs before it can be shown.
    struct PageContents
    {
        const Page* page = nullptr;
        std::vector<Element> elements;
        std::vector<bool> deferred;
        std::set<std::string> images;
    };

    SkinView(KitSurface& kitSurface, ParamSet& params, Skin skin);
    ~SkinView() override;

    // ---- State, variables and navigation
    std::string stateValue(const std::string& key) const;
    void setState(const std::string& key, const std::string& value);
    void goToPage(const std::string& key, const std::string& value);
    void applySet(const std::string& key, const std::string& value);
    // An element's click: its "set", else its "toggle".
    void applyClick(const Element& element);
    std::string expandState(const std::string& text) const;
    void restoreState(const std::map<std::string, std::string>& state);
    void setVariable(const std::string& name, Variable variable);
    // Replaces the predicate that tells whether the page still belongs to the kit shown (empty: always).
    void setChangeCallback(std::function<bool()> isCurrent);
    // Called after every change of the page's own state.
    void setStateChanged(std::function<void()> callback) { stateChanged = std::move(callback); }
    bool findPage(const std::string& key, const std::string& value) const;
    bool hasPage(const std::string& id) const;
    void excludeElements(std::set<std::string> ids);
    void setOverlayPages(std::set<std::string> pages) { overlayPages = std::move(pages); }
    const std::set<std::string>& overlayPageIds() const { return overlayPages; }
    const std::map<std::string, std::string>& uiState() const { return state; }
    // The look the product lends menus below the page; empty: the page's own.
    std::function<juce::LookAndFeel*()> productLook;

    // ---- Page building
    void buildPage();
    PageContents pageContents(const std::string& id);
    bool artReady(const std::set<std::string>& images);
    void releaseUnusedArt(const std::set<std::string>& needed);
    void updateBackground();
    // Shows and hides placed elements by their conditions and notes deferred ones that now show.
    void refresh();
    // The page's share of the editor tick: builds the page asked for (again after a kit swap or when a deferred
    // element shows), hands the hits played to lights and drop zones, advances the meters and refreshes.
    void tickAt(double nowMs) override;
    double lastTickMs() const { return lastTick; }
    // Whether a mouse button is held on the page or inside it; a kit swapped meanwhile rebuilds after release.
    std::function<bool()> mouseHeld;
    // A reduction meter's gain reduction as a share of its range, smoothed over its "smoothMs".
    float reduction(Item& item);
    std::string askedPage() override { return stateValue("ui.page"); }
    std::string shownPage() override { return pageShown; }
    // The host parameter an automation of the control under the mouse targets; -1 for none.
    int controlParameterIndex(juce::Component& component) override;
    juce::String tipFor(juce::Component& component) override;

    // ---- Menus of "menu" elements, dispatched by the element's "list"
    // A kind of menu handled outside the page's own menu code: what opens its popup (the element's placed widget
    // or null) and what a chosen row does. Registered kinds win over the built-in "effects", "outputs" and piece
    // variant menus.
    struct MenuKind
    {
        std::function<void(const Element& element, juce::Component* widget)> open;
        std::function<void(const Element& element, const std::string& value)> choose;
    };
    void setMenuKind(const std::string& list, MenuKind kind) { menuKinds[list] = std::move(kind); }
    // Opens the popup of a menu element; its rows call choose with a copy of the element and their value.
    void openMenu(const Element& element);
    void choose(const Element& element, const std::string& value);
    // The choices an effects, outputs or piece variant menu offers; empty for an unknown id or another type.
    std::vector<VariantInfo> menuOptions(const std::string& elementId);
    // The popups as shown (built afresh each time).
    Menu<std::string> outputMenu(const Element& element);
    Menu<std::string> effectsMenu(const Element& element);
    Menu<std::string> pieceMenu(const std::string& piece, std::function<void(const std::string& value)> onChoose);
    // Where an output binding sends its channel, as a sentence; empty for a binding that is no control.
    juce::String routingText(const std::string& binding);
    // The display name of the module in an effects element's slot (the id when the catalogue lacks it).
    std::string slotModuleName(const Element& element);
    bool isMonoBus(const Element& element);
    // A bus's pan while the bus goes to a mono output (the slider is shown disabled).
    bool busPanOnMonoOutput(const std::string& binding);
    // The product's routing order, then the kit's other buses and returns.
    std::vector<std::string> routingTargets() const;
    bool outputsAvailable(int count) const;
    // Sets the output of a target ("bus:" or "return:" and a name) to a choice number.
    void setOutput(const std::string& target, int value);
    // The state text of a binding: insert ".bypass", ".type" and ".state", a piece's ".variant", else the page state.
    std::string bindingState(const std::string& address);
    // The automation popup of the control whose widget is the component; false when it shows nothing.
    bool showAutomationMenu(juce::Component* component);
    Menu<int> automationMenu(const std::string& address);
    // A slot chosen in the automation popup of the address, whose slot was `current` when it opened: a slot that
    // drives another control is taken only once the user agrees.
    void chooseAutomation(const std::string& address, int current, int slot);
    // Where the page shows its questions; tests put their own in.
    std::function<void(std::unique_ptr<Dialog> dialog, std::function<void(Dialog::Result)> onResult)> showDialog;
    ValueHints& valueHints() { return hints; }
    // The map menu, the note pickers and the map dialogs of this page.
    MapMenus& mapMenus() { return *maps; }
    // The smallest rectangle holding the pixels of a frame with an alpha above 64, in canvas units; the whole frame
    // when it has none. Cached per image and frame.
    juce::Rectangle<float> visibleBounds(const std::string& imageName, int frame);
    std::vector<RepeaterItem> repeatSource(const std::string& list) const;

    // ---- Element actions, source texts and user grooves
    // Runs an element's action text ("learn", "learnCC", "invertCC", "clearMap", "resetCurves", "unload",
    // "audition", "loadAsset", "clearAsset", "addGrooves"); a text that is no command does nothing.
    void runAction(const std::string& action);
    // What a text element shows for its "source": "asset:<node>.<n>.<key>" (the loaded file's name), "hihatCC",
    // "pedalPosition", "version" and "groove" (the loaded groove's name); empty for anything else.
    std::string sourceText(const std::string& key) const;
    // Asks for MIDI files or folders and adds them to "User Grooves".
    void addGrooves();
    // Adds picked or dropped files and folders to "User Grooves", after asking whether to copy or link them.
    void addPicked(const std::vector<juce::File>& files);
    // The subfolder of "User Grooves" that new grooves go to: the browsers' selection, never inside a link.
    std::string grooveTarget() const;
    // Where the page asks for files; the system's own dialogs unless replaced (tests script one).
    void setFileChooser(std::unique_ptr<FileChooserPort> port) { chooser = std::move(port); }
    // The browsers' selected paths, last one last; unset: those of the page's file browsers.
    std::function<std::vector<std::string>()> browserSelections;
    // Shows where added grooves went; unset: the page's file browsers reveal it.
    std::function<void(const std::string& path)> revealInBrowsers;
    // Where grooves are dragged out of the program; the window system's own drag unless replaced (tests record it).
    void setExternalDrag(std::unique_ptr<ExternalDrag> port) { externalDrag = std::move(port); }
    // Drags the MIDI file of a groove (a library path) out of the program from a widget under the mouse.
    void dragGroove(const std::string& id, juce::Component& from);
    // The page's groove browsers, in page order.
    std::vector<FileBrowser*> fileBrowsers() const;

    const std::string& shownPageId() const { return pageShown; }
    const std::vector<std::unique_ptr<Item>>& placedItems() const { return items; }
    bool rebuildPending() const { return pendingRebuild; }
    const Skin& skinDescription() const { return skin; }
    SkinLookAndFeel& skinLook() { return look; }
    ControlAttachments& controlAttachments() { return attachments; }
    // The art batch started last is still decoding.
    bool artBusy() const { return busyToken != nullptr && busyToken->load(); }

    // ---- The skin's problems, shown over the page one per line
    // The problems of the load, followed by those the page meets itself: fonts it refuses and pictures that cannot
    // be read, found as their art is decoded. Each of the page's own also goes to problemFound when it is set.
    void setProblems(const std::vector<std::string>& loadProblems);
    const std::vector<std::string>& problems() const { return problemLines; }
    std::function<void(const std::string& line)> problemFound;
    // Where the problems are drawn, in canvas units; empty when there are none.
    juce::Rectangle<int> problemsArea() const;
    void paintOverChildren(juce::Graphics& g) override;

    // ---- Page art
    juce::Image bitmap(const std::string& imageName);
    int frameCount(const std::string& imageName) const;
    std::shared_ptr<ScaledSheet> sheet(const std::string& imageName);
    // The sheet of a page's background layer and the area it covers, in canvas units.
    std::pair<std::shared_ptr<ScaledSheet>, juce::Rectangle<float>> backgroundSheet(const Page& page, int index);

    // juce::Component, MenuPresentation, ArtOffThread
    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    int hostMode() override { return 0; }
    juce::Component* menuParent() override { return nullptr; }
    juce::Component* hostComponent() override { return nullptr; }
    juce::LookAndFeel* menuLookAndFeel() override;
    bool artVisible() override { return forced ? forcedValue : isShowing(); }

private:
    bool shows(const Element& element);
    // The item whose widget is the component or holds it.
    const Item* itemOf(juce::Component& component) const;
    void place(const Element& element);
    // The bounds of a sheet-drawn element: its corner with the size of one frame of the image.
    juce::Rectangle<int> sheetGeometry(const std::string& imageName, juce::Point<int> at);
    void placeFilmstrip(Item& item, const std::string& imageName);
    void placeSheetButton(Item& item, SheetButton& button);
    void placeValueBox(Item& item, ValueBox& box);
    // The groove browser and the groove strip's name, tempo box and drag handle; false for other elements.
    bool placeGrooveWidget(Item& item);
    // Browsers offer their own "Add Grooves" row when the page has no element of that action.
    void offerAddEntries(const std::vector<Element>& elements);
    // The browsers' library, marks and loaded groove; the strip's name, tempo and drag handle.
    void refreshGrooves();
    void addPieceMenuCompanions(Item& item);
    void attachHostSlider(Item& item, juce::Slider& slider, juce::RangedAudioParameter& parameter);
    void addFollower(Item& item, juce::RangedAudioParameter& parameter);
    void wireState(juce::Slider& slider, Item& item);
    bool decideMoving(const Item& item);
    void moveTargets(const Item& item, const std::string& key, float difference);
    void clickKitButton(const Item& item, juce::ModifierKeys modifiers);
    void clickBusSolo(const std::string& bus, juce::ModifierKeys modifiers);
    void writeValueButton(const Item& item);
    juce::String hintText(const Item& item);
    ValueHint valueHint(const Element& element, Item& item, juce::Slider& slider);
    ValueHint pillHint(const Element& element, Item& item, SheetSlider& slider);
    // Pushes the values of kit controls into their sliders and value boxes without their change callbacks.
    void refreshControls();
    // Sets the toggle states and texts of buttons from the controls, settings and page state they show.
    void refreshButtons();
    void cancelLearn();
    void notifyChanged();
    // Lights and drop zones that a played hit concerns.
    void handleHit(const std::string& piece, const std::string& articulation, int velocity, double nowMs);
    // Meter bars and picture frames from the taps, reductions and lights; drop zones' samples and playheads.
    void refreshMeters();
    void refreshDropZone(Item& item, DropZone& zone);
    // Shows and hides the items by their conditions; while the page is not current, "piece:" names read "?".
    void refreshVisibility(bool current);
    // The images chosen by "imageBy": every refresh for buttons, for pictures when the kit's content changed or the
    // value can change on its own.
    void refreshImages(bool contentChanged);
    // Labels and bitmap texts from their source; the hi-hat controller box from the map.
    void refreshTexts();
    // A piece menu's badge, "Not downloaded" pill, loading spinner and current variant.
    void refreshPieceMenu(Item& item, SheetButton& button, bool current);
    // The image an "imageBy" element shows now: the entry of its images for the state of its value ("none" when
    // empty), else its image.
    std::string imageChoice(const Element& element);
    // The sheet of an image an item shows through "imageBy", cached per page, item and image.
    std::shared_ptr<ScaledSheet> valueSheet(const Item& item, const std::string& imageName);
    const Item* itemWithId(const std::string& id) const;
    void chooseOutput(const Element& element, const std::string& value);
    void chooseRouting(const std::string& value);
    void routeAll(const std::string& preset);
    void chooseVariant(const Element& element, const std::string& value);

    bool isOverlayPage(const std::string& id) const { return overlayPages.count(id) != 0; }
    void noteProblem(const std::string& line);
    // Problems of pictures decoded since the last look.
    void collectArtProblems();

    SkinLookAndFeel look;
    KitSurface& kitSurface;
    std::unique_ptr<MapMenus> maps;
    ParamSet& params;
    Skin skin;
    std::map<std::string, std::string> state;
    std::map<std::string, juce::Image> bitmaps;
    std::vector<std::unique_ptr<Item>> items;
    ValueHints hints{*this};
    std::map<std::string, std::pair<std::shared_ptr<ScaledSheet>, juce::Rectangle<float>>> backgroundSheets;
    std::shared_ptr<ScaledSheet> currentBackground;
    juce::Rectangle<float> currentBackgroundArea;
    int currentBackgroundIndex = -1;
    std::map<std::string, std::shared_ptr<ScaledSheet>> imageSheets;
    bool building = false;
    int buildCounter = 0;
    std::vector<Element> deferredElements;
    bool pendingRebuild = false;
    std::set<std::string> pageOnlyImages;
    std::shared_ptr<std::atomic<bool>> busyToken;
    ControlAttachments attachments{params};
    std::vector<Background> backgrounds;
    std::string pageShown;
    std::map<std::string, Variable> variables;
    std::map<std::string, MenuKind> menuKinds;
    std::set<std::string> excluded;
    std::set<std::string> overlayPages;
    std::function<bool()> isCurrent;
    std::function<void()> stateChanged;
    juce::Rectangle<int> lastPaintPixels;
    std::map<std::string, std::vector<std::pair<juce::Rectangle<float>, bool>>> visibleBoundsCache;
    void revealAdded(const std::vector<juce::File>& items, const juce::String& folder);
    std::unique_ptr<FileChooserPort> chooser;
    std::unique_ptr<ExternalDrag> externalDrag;
    // Set while the page pushes values into its widgets, so that their callbacks stay silent.
    bool applying = false;
    double lastTick = 0;
    int builtGeneration = -1;
    int grooveRequestsSeen = 0;
    // The kit surface's content revision as the last refresh of a current page saw it; -1 after a build.
    int contentSeen = -1;
    std::vector<std::string> loadProblemLines, ownProblemLines, problemLines;
    // Images whose art was not looked at since it was decoded.
    std::set<std::string> unsettledArt;
};

// The output number (0 the first) each routing target gets from a outputs: targets in order get 0, 1, 2, ...; when
// there are more targets than outputs, members of a group share the number of the first member met, and targets
// past the last output take the last one.
std::vector<int> assignOutputs(const std::vector<std::string>& targets, int outputs,
                               const std::vector<std::vector<std::string>>& groups);
} // namespace halvek::drums::skin
