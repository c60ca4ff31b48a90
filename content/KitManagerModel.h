#pragma once

#include "content/ContentHost.h"
#include "content/KitQueue.h"
#include "ui/FileChooserPort.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace tavu
{
// The state of one kit tile.
struct KitTileState
{
    enum Mark
    {
        tickedBox = 1,
        emptyBox = 2,
        dimmedBox = 3, // ticked, with a download in progress or paused
        installedMark = 4,
        noMark = 5
    };

    juce::String name;
    int mark = noMark;
    bool tickable = false; // a click on the tile toggles it
    bool ticked = false;
    bool problem = false; // a failed download, a failed load or an unreachable store
    bool loadFailed = false;
    bool updateAvailable = false;
    juce::String status;
    juce::String detail;  // size text
    juce::String detail2; // installed content version text
    juce::uint32 statusColour = 0;
    bool statusBold = false;
    float progress = -1.0f; // negative when no download is under way or paused
    bool paused = false;
    juce::StringArray menuItems;

    bool operator==(const KitTileState&) const = default;
};

// The contents of the kit prompt.
struct KitPrompt
{
    juce::String text;
    juce::StringArray buttons;
    float progress = -1.0f;

    bool operator==(const KitPrompt&) const = default;
};

// What the kit manager screen shows, as the last update left it.
struct KitManagerScreen
{
    enum PillIcon
    {
        downloadIcon,
        pauseIcon,
        playIcon,
        noIcon
    };

    struct Pill
    {
        bool visible = false;
        juce::String text = "Download selected";
        int icon = downloadIcon;
        bool primary = true;
        bool enabled = true;

        bool operator==(const Pill&) const = default;
    };

    std::vector<KitTileState> tiles; // one per factory kit, in their order
    bool tilesVisible = false;
    bool closeVisible = false;
    juce::String closeTooltip = "Close";
    bool changeLinkVisible = false;
    juce::String folderText; // the download folder, shortened to fit
    bool pathTipVisible = false;
    juce::String pathTip;
    Pill pill;
    // The labels of the prompt's pills; empty outside the prompt.
    juce::StringArray promptPills;
};

// The kit manager's model: decides on every refresh the screen mode, each kit tile's state, the texts, the kit
// prompt and the main pill from the download queue and the product's installed kits, and carries out the user's
// actions (download, pause, cancel, remove, locate, change folder, close, back). The screen draws what it leaves
// in screen() and calls it from its buttons.
// Thread contract: message thread only.
class KitManagerModel
{
public:
    enum Mode
    {
        closed = 0,
        fullScreenMode = 1,
        overlayMode = 2,
        promptMode = 3
    };

    enum PillState
    {
        startPill = 0,
        pausePill = 1,
        resumePill = 2,
        closePill = 3,
        idlePill = 4
    };

    enum MessageKind
    {
        neutralMessage = 0,
        goodMessage = 1,
        problemMessage = 2
    };

    // What the system supplies, replaceable in tests.
    struct Services
    {
        std::function<double()> nowMs;                   // high-resolution milliseconds
        std::function<bool(const juce::File&)> canWrite; // the folder can be written
        // Shows the kit file's folder in the system's file browser; by default the desktop's, telling the user
        // over the dialog host when nothing could show it.
        std::function<void(const juce::File&)> reveal;
        std::function<bool()> picturesReady;              // the kit pictures are decoded
        std::unique_ptr<halvek::FileChooserPort> chooser; // asks for files and folders
    };

    // What the screen does when the model changed something it draws.
    struct ScreenHooks
    {
        std::function<void()> repaint;
        std::function<void()> layout;       // the layout key changed: lay out and repaint
        std::function<void()> blankChanged; // let clicks through exactly while blank
        std::function<void()> promptPills;  // make the prompt's pills again from screen().promptPills
        std::function<void()> pillChanged;  // the main pill's icon or style changed
    };

    static constexpr double messageLifeMs = 8000.0;
    static constexpr float folderRowWidth = 690.0f;

    explicit KitManagerModel(ContentHost& host);
    KitManagerModel(ContentHost& host, Services services);
    ~KitManagerModel();

    KitManagerModel(const KitManagerModel&) = delete;
    KitManagerModel& operator=(const KitManagerModel&) = delete;

    // Set by the product editor: the component that hosts the dialogs, and whether the editor shows a kit page.
    std::function<juce::Component*()> dialogHost;
    std::function<bool()> hasKitPage;
    ScreenHooks hooks;

    // Refresh -------------------------------------------------------------------------------------------------
    // Reads the queue and the product and refreshes everything the screen shows; true when there is something to
    // show (a mode other than closed, or the blank cover).
    bool update();
    KitTileState tileState(const juce::String& kit);
    KitPrompt promptContents();
    int mainPillState();
    juce::String mainPillText();
    bool anyKitPlayable();
    bool anyDownloadRunning();
    // The kit the editor presents: none in full screen, the prompt's kit, else the kit asked for before the
    // manager was opened, else the focus kit.
    juce::String presentedKit();
    // Shows a message for 8000 ms on a kit's tile (source: the kit) or in the folder row (source "folder"); an
    // empty text clears it.
    void setMessage(const juce::String& text, int kind, const juce::String& source);

    // The user's actions ---------------------------------------------------------------------------------------
    void open();
    // The user picked a kit elsewhere in the editor.
    void selectKit(const juce::String& kit);
    // The rows of a tile's options menu, each running its row when picked (while the model exists).
    juce::PopupMenu kitMenu(const juce::String& kit);
    void openKitMenu(const juce::String& kit, juce::Component* anchor);
    void runMenu(const juce::String& kit, const juce::String& row);
    void requestDownload(const juce::String& kit);
    // A click on a tickable tile: a queued kit that has not started is cancelled and un-ticked; otherwise the
    // tick toggles, and a kit ticked again while another download runs is requested at once.
    void tileClicked(const juce::String& kit);
    void confirmCancel(const juce::String& kit);
    void confirmRemove(const juce::String& kit);
    void locateKit(const juce::String& kit);
    void changeFolder();
    void downloadSelected();
    void closeManager();
    void goBack();
    void promptAction(const juce::String& label);
    // The main pill: start or resume the ticked kits, pause the running ones, or close.
    void mainAction();

    // State -----------------------------------------------------------------------------------------------------
    int mode() const { return currentMode; }
    bool isBlank() const { return blank; }
    bool isOpen() const { return opened; }
    bool isFullScreen() const { return fullScreen; }
    bool hadPlayable() const { return hadPlayableKit; }
    const juce::String& promptKitName() const { return promptKit; }
    const juce::String& message() const { return messageText; }
    const juce::String& messageSource() const { return messageFrom; }
    int messageKind() const { return messageType; }
    const juce::String& promptText() const { return prompt.text; }
    float promptProgress() const { return prompt.progress; }
    const juce::String& layoutKey() const { return key; }
    const KitManagerScreen& screen() const { return shown; }
    // Kits the user un-ticked; the tiles toggle it.
    std::set<juce::String>& untickedKits() { return unticked; }

private:
    bool playable(const juce::String& kit);
    double now() const;
    juce::String focusKit();
    juce::StringArray kits() const;
    KitQueue& queue();
    void takeRemovalResults();
    void chooseMode(const juce::String& focus);
    void refreshBlank(const juce::String& focus);
    void refreshFolderRow(bool shownNow);
    void refreshPill(bool shownNow);
    void refreshPrompt();
    void refreshLayoutKey();
    void showConfirmation(const juce::String& title, const juce::String& text, const juce::String& keepLabel,
                          const juce::String& acceptLabel, std::function<void()> onAccepted);
    static void call(const std::function<void()>& hook);

    ContentHost& host;
    Services services;

    int currentMode = closed;
    bool opened = false;
    bool fullScreen = false;
    bool blank = false;
    bool hadPlayableKit = false;   // a factory kit was playable, or some kit played
    bool openedByFirstRun = false; // the full screen opened by itself, not by the user
    juce::String promptKit, backKit, requestedKit;
    std::set<juce::String> unticked;
    juce::String messageText, messageFrom;
    int messageType = neutralMessage;
    double messageExpiry = 0.0;
    juce::String folderPath;
    float folderTextWidth = -1.0f;
    KitPrompt prompt;
    juce::String key;
    KitManagerScreen shown;
    int shownPill = -1; // the PillState last drawn, -1 while no pill shows

    JUCE_DECLARE_WEAK_REFERENCEABLE(KitManagerModel)
};
} // namespace tavu
