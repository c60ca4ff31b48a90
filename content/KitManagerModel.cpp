/*
 * Turns the state of the download queue and the host into everything the kit manager draws.
 * update() is the refresh pass: it takes removal results, drops an expired message, picks the mode
 * and then rebuilds tiles, folder row, pill, prompt and layout key, in an order where later steps
 * read what earlier ones stored. tileState() is the common ground, since the pill, the prompt and
 * the mode choice all build on it. The open flags, the prompt kit and the message carry over from
 * one refresh to the next, and the hooks tell the screen when drawn values have changed.
 */
#include "content/KitManagerModel.h"

#include "content/InstalledKits.h"
#include "content/KitDownloads.h"
#include "content/KitManagerTexts.h"
#include "content/KitPictures.h"
#include "content/UpdateTracking.h"
#include "platform/Shell.h"
#include "ui/WidgetColours.h"

namespace tavu
{
namespace colours = halvek::colours::kitManager;
using State = KitQueue::State;

namespace
{
constexpr juce::uint32 neutralColour = colours::greyLight;
constexpr juce::uint32 problemColour = colours::dangerLight;
constexpr juce::uint32 goodColour = colours::greenLight;
constexpr juce::uint32 offerColour = colours::accent;
const char* const folderSource = "folder";
// Without a manifest address the store is never asked: no tile waits for it.
const char* const noStoreText = "No download source is set up";

// Fills every empty service except reveal, which stays as it was given, so the clock, the write
// test, the picture test and the chooser can be used without a null check. The struct travels by
// value and move because it owns the chooser through a unique_ptr.
KitManagerModel::Services withDefaults(KitManagerModel::Services s)
{
    if (! s.nowMs)
        s.nowMs = [] { return juce::Time::getMillisecondCounterHiRes(); };
    if (! s.canWrite)
        s.canWrite = [](const juce::File& folder) { return folder.hasWriteAccess(); };
    if (! s.picturesReady)
        s.picturesReady = [] { return kitPictures() != nullptr; };
    if (! s.chooser)
        s.chooser = std::make_unique<halvek::SystemFileChooser>();
    return s;
}

float fractionOf(const KitQueue::Status& s)
{
    // An unknown or zero total gives 0 instead of a division by zero. The division runs in double
    // because a float holds whole numbers exactly only up to 2^24, far below the size of a large
    // download. 50 of 200 gives 0.25.
    return s.total < 1 ? 0.0f : static_cast<float>(static_cast<double>(s.done) / static_cast<double>(s.total));
}

juce::uint32 messageColour(int kind)
{
    return kind == KitManagerModel::problemMessage ? problemColour
           : kind == KitManagerModel::goodMessage  ? goodColour
                                                   : neutralColour;
}
} // namespace

KitManagerModel::KitManagerModel(ContentHost& h) : KitManagerModel(h, Services{}) {}

KitManagerModel::KitManagerModel(ContentHost& h, Services s) : host(h), services(withDefaults(std::move(s))) {}

KitManagerModel::~KitManagerModel() = default;

KitQueue& KitManagerModel::queue()
{
    return host.kitQueue();
}

juce::StringArray KitManagerModel::kits() const
{
    return host.factoryKits();
}

juce::String KitManagerModel::focusKit()
{
    return host.installedFactoryKits().focusKit();
}

bool KitManagerModel::playable(const juce::String& kit)
{
    return host.canLoadKit(kit);
}

double KitManagerModel::now() const
{
    return services.nowMs();
}

void KitManagerModel::call(const std::function<void()>& hook)
{
    if (hook)
        hook();
}

// Tiles and folder row share this one message slot, so a new message replaces the old one even
// when that belonged to another kit. Each call restarts the lifetime, and an empty text drops the
// source too, so no row still claims the message.
void KitManagerModel::setMessage(const juce::String& text, int kind, const juce::String& source)
{
    messageText = text;
    messageType = kind;
    messageFrom = text.isNotEmpty() ? source : juce::String();
    messageExpiry = now() + messageLifeMs;
    call(hooks.repaint);
}

bool KitManagerModel::anyKitPlayable()
{
    for (const auto& kit : kits())
        if (playable(kit))
            return true;
    return false;
}

bool KitManagerModel::anyDownloadRunning()
{
    // A progress of 0 or more marks a download under way or paused. A kit queued before its first
    // byte keeps -1 and so does not count as running here.
    for (const auto& kit : kits())
        if (const auto st = tileState(kit); st.progress >= 0.0f && ! st.paused)
            return true;
    return false;
}

// The cases are tested by precedence and the first match returns: removal, queued without any
// bytes, downloading or paused, installed and current. What remains is a tile that offers a
// download or says why it cannot.
KitTileState KitManagerModel::tileState(const juce::String& kit)
{
    auto& q = queue();
    const auto prog = q.progressOf(kit);
    const auto entry = q.manifestEntry(kit);
    const auto installedContent = host.contentInfo(kit);
    // A negative version stands for a kit that is not installed, so version 0 counts as installed.
    const bool installed = installedContent.version >= 0;
    const bool busy = q.isBusy(kit);
    const bool queuedIdle = q.isQueuedIdle(kit);
    // A kit waiting for its turn counts as downloading whatever its state says. Without queuedIdle
    // here it would fall into stopped below and be shown as paused.
    const bool downloading =
        busy && (prog.state == State::Downloading || prog.state == State::Installing || queuedIdle);
    const bool failed = busy && prog.state == State::Failed;
    const bool stopped = busy && ! downloading && ! failed && prog.state != State::Installed;
    const bool updateOffered =
        installed && entry && contentOutdated(installedContent.version, installedContent.label, *entry);
    // The load state is a single value for the host, so a failure can be pinned only on the focus
    // kit. It is reported only when a manifest entry exists to download again; with an update on
    // offer the tile already has a download to propose.
    const bool loadFailed = installed && ! updateOffered && entry && kit == focusKit() && host.kitLoadState() == 3 &&
                            host.kitFile(kit).hasFileExtension(".hkit");

    KitTileState st;
    st.name = kit;
    st.detail2 = installed ? installedContent.versionText : juce::String();
    st.statusColour = neutralColour;

    if (host.isBeingRemoved(kit))
    {
        st.status = "Removing...";
        return st;
    }

    // Only a kit without any bytes is shown as a plain queue entry. One that waits with 300 of
    // 1000 bytes done goes on to the next case, where it reads "Queued" but keeps its bar at 0.3.
    if (queuedIdle && prog.done == 0)
    {
        st.mark = KitTileState::tickedBox;
        st.tickable = st.ticked = true;
        st.status = "Queued";
        st.detail = KitDownloads::formatSize(q.remainingBytes(kit));
        st.menuItems = {"Cancel"};
        return st;
    }

    if (downloading || stopped)
    {
        st.mark = KitTileState::dimmedBox;
        // Installing shows a full bar whatever the byte counts say. Setting progress here is also
        // what tells the pill, the prompt and anyDownloadRunning() that this kit is in the queue,
        // as the default is -1.
        st.progress = prog.state == State::Installing ? 1.0f : fractionOf(prog);
        st.paused = stopped;
        if (prog.state == State::Installing)
            st.status = "Finishing up...";
        else if (queuedIdle)
            st.status = "Queued";
        else if (! stopped)
            st.status = progressText(prog);
        else if (q.noteFor(kit).isEmpty())
            st.status = pausedText(fractionOf(prog));
        else
            st.status = "Paused. Not enough free space.";
        st.menuItems = {stopped ? "Resume" : "Pause", "Cancel"};
        return st;
    }

    // Without a manifest entry there is nothing to fetch, so the tile cannot be ticked. An
    // installed kit becomes tickable again only through an update, a failed download or a failed
    // load.
    st.tickable = entry && ! (installed && ! updateOffered && ! failed && ! loadFailed);
    // The set holds the kits that were un-ticked, not the ticked ones, so a kit that becomes
    // downloadable starts out ticked without any bookkeeping.
    st.ticked = st.tickable && unticked.count(kit) == 0;

    // This also takes an installed kit that has no manifest entry: no update can be offered then,
    // so it reads as up to date even when the store cannot be reached.
    if (installed && ! updateOffered && ! loadFailed && ! failed)
    {
        st.mark = KitTileState::installedMark;
        st.status = "Installed, up to date";
        st.statusColour = goodColour;
        st.statusBold = true;
        if (host.kitFile(kit).hasFileExtension(".hkit"))
            st.menuItems = {halvek::platform::showInFolderLabel, "Remove from this computer"};
        else
            st.menuItems = {halvek::platform::showInFolderLabel};
        return st;
    }

    st.mark = st.tickable ? (st.ticked ? KitTileState::tickedBox : KitTileState::emptyBox) : KitTileState::noMark;
    st.problem = failed || loadFailed || q.state() == 3;
    st.loadFailed = loadFailed;
    // The order of this chain decides which cause is shown when several apply. A failure of this
    // kit comes before the unreachable store, and that comes before an offered update, so the
    // update text does not appear while the queue is in state 3.
    if (failed)
    {
        st.status = prog.message.isNotEmpty() ? prog.message : juce::String("The download stopped. Try again.");
        st.statusColour = problemColour;
    }
    else if (loadFailed)
    {
        st.status = "Kit failed to load. Please download again.";
        st.statusColour = problemColour;
    }
    else if (q.state() == 3)
    {
        const auto refusal = q.manifestRefusal();
        st.status = refusal.isNotEmpty() ? refusal : juce::String("Can't reach the download server");
        st.statusColour = problemColour;
    }
    else if (updateOffered)
    {
        st.updateAvailable = true;
        st.status = "Update available";
        st.statusColour = offerColour;
        st.statusBold = true;
        st.detail = KitDownloads::formatSize(q.remainingBytes(kit));
    }
    else if (! entry)
    {
        st.status = ! q.hasStore()   ? noStoreText
                    : q.state() == 2 ? "No download for this version"
                                     : "Checking for downloads...";
    }
    else
    {
        // Only kits that are not installed get this far, since an installed one has either
        // returned above or matched an earlier branch. A stored path therefore means the kit was
        // known at a place where it is not found now, and an empty one that it has no remembered
        // place.
        const auto missing = halvek::drums::settingsMapLookup(host.contentState(), kit);
        st.status = missing.isEmpty()       ? "Ready to download"
                    : driveMissing(missing) ? "Connect the drive with your kit(s)"
                                            : "Can't find this kit";
        st.statusColour = offerColour;
        st.statusBold = true;
        // A kit that is still busy here is in state Installed, the one busy state the cases above
        // let through. Its size then comes from what the queue still has to fetch instead of the
        // full total.
        st.detail = KitDownloads::formatSize(busy ? q.remainingBytes(kit) : entry->total);
    }

    // The message replaces the status and the size but leaves mark, tick and problem flag alone,
    // so the tile can still be used while the text is up. Tiles that returned earlier keep their
    // own status.
    if (messageText.isNotEmpty() && messageFrom == kit)
    {
        st.status = messageText;
        st.statusColour = messageColour(messageType);
        st.statusBold = false;
        st.detail = {};
    }
    st.menuItems = installed ? juce::StringArray{"Download", halvek::platform::showInFolderLabel}
                             : juce::StringArray{"Download", "Locate..."};
    return st;
}

// Works in two halves split by the sign of the tile's progress: a kit that is not under way gets
// an explanation and the buttons that can help, a kit under way gets its progress. Without a
// prompt kit the result is an empty prompt with progress -1.
KitPrompt KitManagerModel::promptContents()
{
    KitPrompt p;
    if (promptKit.isEmpty())
        return p;
    const auto kit = promptKit;
    const auto st = tileState(kit);
    if (st.progress < 0.0f)
    {
        if (st.loadFailed)
        {
            p.text = "This kit couldn't load. Download it again to fix it.";
            p.buttons = {"Back", "Download"};
        }
        else if (! st.problem)
        {
            const auto missing = halvek::drums::settingsMapLookup(host.contentState(), kit);
            // With neither a remembered path nor a store, locating the file is the only way
            // forward, so Download is left out.
            if (missing.isEmpty() && ! queue().hasStore())
            {
                p.text = juce::String(noStoreText) + ". Locate the kit's file.";
                p.buttons = {"Back", "Locate..."};
            }
            else if (missing.isEmpty())
            {
                p.text = "This kit is yours. Download it to start playing.";
                p.buttons = st.tickable ? juce::StringArray{"Back", "Download"} : juce::StringArray{"Back"};
            }
            else
            {
                // The stored path may name a drive that is gone or not be an absolute path on this
                // system. The plain juce::File constructor asserts on a path that is not absolute,
                // while this call takes the string as it is.
                const auto folder = juce::File::createFileWithoutCheckingPath(missing).getParentDirectory();
                p.text = driveMissing(missing)
                             ? juce::String("The drive with this kit isn't connected.")
                             : "Can't find this kit in " + displayPath(folder) + ". Locate it or download it again.";
                p.buttons = {"Back", "Locate...", "Download"};
            }
        }
        else
        {
            p.text = st.status;
            p.buttons = st.tickable ? juce::StringArray{"Back", "Download"} : juce::StringArray{"Back"};
        }
        return p;
    }

    auto& q = queue();
    const auto prog = q.progressOf(kit);
    p.progress = st.progress;
    // Installing and waiting are tested before the paused flag, because both count as not paused
    // in tileState() and would otherwise be given a download percentage.
    if (prog.state == State::Installing)
        p.text = "Finishing up...";
    else if (q.isQueuedIdle(kit))
        p.text = "Starts when the other kit is done";
    else if (! st.paused)
        p.text = "Downloading " + juce::String(percentOf(prog.done, prog.total)) + "%";
    else if (const auto note = q.noteFor(kit); note.isNotEmpty())
        p.text = note;
    else
        p.text = pausedText(fractionOf(prog));
    p.buttons = st.paused ? juce::StringArray{"Back", "Resume"} : juce::StringArray{"Back"};
    return p;
}

// Looks at all the tiles first and then ranks what it found: running, paused, ticked. With one kit
// running and another paused the pill therefore offers to pause, and resuming comes up only once
// nothing runs.
int KitManagerModel::mainPillState()
{
    bool running = false, pausedAny = false, tickedAny = false;
    for (const auto& kit : kits())
    {
        const auto st = tileState(kit);
        running = running || (st.progress >= 0.0f && ! st.paused);
        pausedAny = pausedAny || (st.progress >= 0.0f && st.paused);
        tickedAny = tickedAny || (st.tickable && st.ticked);
    }
    if (running)
        return pausePill;
    if (pausedAny)
        return resumePill;
    if (tickedAny)
        return startPill;
    // With nothing to play, and either no kit ever playable or the full screen up, closing is not
    // offered. refreshPill() shows idlePill disabled.
    if (! anyKitPlayable() && (! hadPlayableKit || fullScreen))
        return idlePill;
    return closePill;
}

juce::String KitManagerModel::mainPillText()
{
    switch (mainPillState())
    {
    case startPill:
        // "Update selected" appears only when every ticked tile is an offered update; a single
        // ticked kit of another kind makes it "Download selected". A failed update counts as a
        // download, since tileState() does not set updateAvailable for it.
        for (const auto& kit : kits())
            if (const auto st = tileState(kit); st.tickable && st.ticked && ! st.updateAvailable)
                return "Download selected";
        return "Update selected";
    case pausePill:
        return "Pause downloads";
    case resumePill:
        return "Resume downloads";
    case closePill:
        return "Done";
    default:
        return "Download selected";
    }
}

juce::String KitManagerModel::presentedKit()
{
    if (currentMode == fullScreenMode)
        return {};
    if (currentMode == promptMode)
        return promptKit;
    return requestedKit.isNotEmpty() ? requestedKit : focusKit();
}

void KitManagerModel::takeRemovalResults()
{
    // An empty text stands for a successful removal. When several results arrive in one refresh,
    // the single message slot ends up with the last one.
    for (const auto& [kit, text] : host.takeRemovalResults())
    {
        if (text.isEmpty())
            setMessage("Removed from this computer", neutralMessage, kit);
        else
            setMessage(text, problemMessage, kit);
    }
}

// Settles currentMode by precedence: an opened manager, then the first run, then the prompt, then
// closed. While the manager is open it returns early, so no kit is chosen behind it.
void KitManagerModel::chooseMode(const juce::String& focus)
{
    // The first run's full screen opened by itself goes once a kit plays (one that is not a factory kit, say): the
    // kit's page is not kept hidden.
    if (opened && openedByFirstRun && host.kitLoadState() == 2)
        opened = fullScreen = openedByFirstRun = false;
    if (opened)
    {
        currentMode = fullScreen ? fullScreenMode : overlayMode;
        return;
    }
    // Nothing was ever playable: the first run, unless another kit is on its way.
    if (! anyKitPlayable() && ! hadPlayableKit && host.kitLoadState() != 1)
    {
        // openedByFirstRun separates this screen from one the user opened. Only a screen that
        // opened by itself is taken down by the check at the top when a kit starts to play.
        opened = fullScreen = openedByFirstRun = true;
        promptKit = {};
        currentMode = fullScreenMode;
        return;
    }
    // The prompt has done its job once its kit can be played. The name is moved out because
    // chooseKit() still needs it while the checks below must find promptKit empty.
    if (promptKit.isNotEmpty() && playable(promptKit))
    {
        const auto kit = std::exchange(promptKit, {});
        backKit = {};
        host.chooseKit(kit);
    }
    // Not while a kit is on its way: what the session plays is known once it is in.
    if (promptKit.isEmpty() && focus.isNotEmpty() && host.kitLoadState() != 1)
        if (! playable(focus) || tileState(focus).loadFailed)
            promptKit = focus;
    // The block above may just have set promptKit to a playable kit whose load failed, and that
    // one must stay in the prompt instead of being chosen again.
    if (promptKit.isEmpty() && focus.isNotEmpty() && playable(focus))
    {
        const int loadState = host.kitLoadState();
        // Leaving out states 1 and 3 keeps this from asking for the same kit on every refresh
        // while it loads or after it has failed.
        if (loadState != 1 && loadState != 3 && host.loadedKitName() != focus)
            host.chooseKit(focus);
    }
    currentMode = promptKit.isNotEmpty() ? promptMode : closed;
}

// The blank cover applies when the manager is closed and the focus kit can be played, but the
// editor reports no kit page. If hasKitPage was never set, the cover stays off. The hooks run only
// on a change, after the new value is stored, so they can read isBlank().
void KitManagerModel::refreshBlank(const juce::String& focus)
{
    const bool nowBlank = currentMode == closed && hasKitPage && ! hasKitPage() && playable(focus);
    if (nowBlank == blank)
        return;
    blank = nowBlank;
    call(hooks.blankChanged);
    call(hooks.repaint);
}

void KitManagerModel::refreshFolderRow(bool shownNow)
{
    shown.changeLinkVisible = shownNow;
    const auto path = displayPath(queue().downloadFolder());
    // The path gets what the "Change..." label leaves of the row. A label measuring 60.3 rounds to
    // 60, plus 4 makes 64, and 690 - 64 leaves 626 for the path.
    const float width =
        folderRowWidth - static_cast<float>(juce::roundToInt(folderFont().getStringWidthFloat("Change...")) + 4);
    // fitPath() may measure many shortened candidates, so its result is reused until the path or
    // the width changes. The exact float comparison works because the same font and label give the
    // same width each time.
    if (path != folderPath || width != folderTextWidth)
    {
        folderPath = path;
        folderTextWidth = width;
        shown.folderText = fitPath(path, width);
    }
    const bool folderMessage = messageText.isNotEmpty() && messageFrom == folderSource;
    // The tip is needed only when the row shows less than the full path, and it stays away while a
    // folder message is up.
    shown.pathTipVisible = shownNow && shown.folderText != path && ! folderMessage;
    shown.pathTip = pathTooltip(path);
}

void KitManagerModel::refreshPill(bool shownNow)
{
    const int s = mainPillState();
    shownPill = shownNow ? s : -1;
    KitManagerScreen::Pill pill;
    pill.visible = shownNow;
    pill.text = mainPillText();
    pill.icon = s == pausePill    ? KitManagerScreen::pauseIcon
                : s == resumePill ? KitManagerScreen::playIcon
                : s == closePill  ? KitManagerScreen::noIcon
                                  : KitManagerScreen::downloadIcon;
    pill.primary = s != pausePill;
    pill.enabled = s != idlePill;
    // The hook is kept for changes of icon or style, so a new text or enabled state alone does not
    // fire it. The comparison must come before shown.pill is overwritten, and the hook after it,
    // so that it finds the new pill.
    const bool restyled = pill.icon != shown.pill.icon || pill.primary != shown.pill.primary;
    shown.pill = pill;
    if (restyled)
        call(hooks.pillChanged);
}

void KitManagerModel::refreshPrompt()
{
    auto p = promptContents();
    const auto pills = currentMode == promptMode ? p.buttons : juce::StringArray();
    // Progress changes the prompt's text on nearly every refresh while its buttons stay the same,
    // so the pills are not made again for that. On leaving the prompt the list becomes empty,
    // which differs from the shown one and lets the hook clear them.
    const bool keep = currentMode == promptMode && p.buttons == prompt.buttons;
    if (currentMode != promptMode)
        p = KitPrompt{};
    prompt = p;
    if (! keep && pills != shown.promptPills)
    {
        shown.promptPills = pills;
        call(hooks.promptPills);
    }
}

// Joins the values that affect the layout into one string and calls the hooks only when it differs
// from the last. Progress goes in with three decimals, so a step from 0.4561 to 0.4564 stays
// "0.456" and causes no layout. It has to run after the other refresh steps, whose results it
// reads.
void KitManagerModel::refreshLayoutKey()
{
    const juce::StringArray parts{juce::String(currentMode),
                                  promptKit,
                                  messageText,
                                  juce::String(messageType),
                                  shown.folderText,
                                  prompt.text,
                                  juce::String(prompt.progress, 3),
                                  juce::String(mainPillState()),
                                  juce::String(host.kitLoadState()),
                                  blank ? "1" : "0",
                                  services.picturesReady() ? "1" : "0"};
    const auto next = parts.joinIntoString("|");
    if (next == key)
        return;
    key = next;
    call(hooks.layout);
    call(hooks.repaint);
}

bool KitManagerModel::update()
{
    takeRemovalResults();
    // An expired message goes before anything is worked out from it.
    if (messageText.isNotEmpty() && messageExpiry < now())
        messageText = {};

    const auto focus = focusKit();
    // This must be known before chooseMode(), which uses it to recognise the first run. It is not
    // cleared here when kits disappear, so losing the last playable kit does not bring the
    // first-run screen back.
    if (anyKitPlayable() || host.kitLoadState() == 2)
        hadPlayableKit = true;
    chooseMode(focus);
    refreshBlank(focus);

    const bool shownNow = currentMode == fullScreenMode || currentMode == overlayMode;
    shown.tiles.clear();
    for (const auto& kit : kits())
        shown.tiles.push_back(tileState(kit));
    shown.tilesVisible = shownNow;

    const bool playableNow = anyKitPlayable();
    // Closing is possible with a playable kit, or without one if something was playable before and
    // the manager is only an overlay.
    shown.closeVisible = shownNow && (playableNow || (hadPlayableKit && ! fullScreen));
    shown.closeTooltip =
        queue().anyActive() && playableNow ? "Start using Tavu Drums while downloading your second kit" : "Close";

    refreshFolderRow(shownNow);
    refreshPill(shownNow);
    refreshPrompt();
    refreshLayoutKey();
    return currentMode != closed || blank;
}

void KitManagerModel::open()
{
    // A store that could not be read when the program started gets another chance when the user looks.
    queue().checkManifestAgain();
    opened = true;
    openedByFirstRun = false;
    fullScreen = ! anyKitPlayable() && ! hadPlayableKit;
    // The prompt's kit moves to requestedKit before promptKit is cleared, so presentedKit() goes
    // on naming it under the overlay. backKit is kept only if there was such a prompt to return
    // to.
    requestedKit = promptKit;
    if (requestedKit.isEmpty())
        backKit = {};
    promptKit = {};
    update();
}

void KitManagerModel::selectKit(const juce::String& kit)
{
    // While the manager is open, picking a kit that cannot be played does nothing; a playable one
    // closes the manager and is loaded.
    if (opened)
    {
        if (! playable(kit))
            return;
        opened = false;
        requestedKit = backKit = {};
        setMessage({}, neutralMessage, {});
        host.chooseKit(kit);
        update();
        return;
    }
    if (playable(kit))
    {
        promptKit = {};
        host.chooseKit(kit);
    }
    else
    {
        const auto focus = focusKit();
        // The focus kit is remembered before the prompt takes over, but only if it can be played;
        // otherwise backKit stays empty.
        backKit = playable(focus) ? focus : juce::String();
        promptKit = kit;
    }
    update();
}
} // namespace tavu
