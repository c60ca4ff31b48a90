/*
 * Runs the action texts of skin elements, supplies the texts shown by source, and takes the user's
 * MIDI grooves into "User Grooves". An action is expanded with the page state, split into words
 * and matched by its command and, except for "audition", its exact word count; the work itself is
 * handed to the kit surface, its drum maps or its inserts. Grooves pass from the chooser through
 * addPicked, which sorts and counts them and asks whether to copy or link, to revealAdded, which
 * shows the result. Files and folders from other sources can enter at addPicked. The two learn
 * commands share one learn target, so starting one ends the other.
 */
#include "platform/FileNames.h"
#include "skin/SkinView.h"

#include "kithost/KitSurface.h"
#include "mixer/InsertHost.h"
#include "skin/FileBrowser.h"
#include "skin/GrooveStrip.h"
#include "ui/Dialog.h"
#include "ui/MenuPresentation.h"

#include <algorithm>

namespace halvek::drums::skin
{
namespace
{
constexpr const char* userGroovesLabel = "User Grooves";

// A text shorter than the head never matches, because compare then sees fewer characters than the
// head has.
bool startsWith(const std::string& text, const std::string& head)
{
    return text.compare(0, head.size(), head) == 0;
}

// The words of an action: split at every single space, so two spaces give an empty word.
std::vector<std::string> words(const std::string& text)
{
    // "learn piece=kick slot=1" gives "learn", "piece=kick" and "slot=1". Even an empty text gives
    // one empty word, so callers may take the first word unchecked.
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;)
    {
        const auto space = text.find(' ', start);
        out.push_back(text.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos)
            return out;
        start = space + 1;
    }
}

// A word without "=" is its own key, since substr up to npos keeps the whole word.
std::string keyOf(const std::string& word)
{
    return word.substr(0, word.find('='));
}

// Splits at the first "=", so "a=b=c" has the value "b=c"; a word without "=" has an empty value.
std::string valueOf(const std::string& word)
{
    const auto equals = word.find('=');
    return equals == std::string::npos ? std::string() : word.substr(equals + 1);
}

// Text that doesn't begin with a number reads as 0.
int integerOf(const std::string& text)
{
    return platform::shownText(text).getIntValue();
}

// "<node>.<n>": the node before the last "." and the position after it; without a "." the whole value is the
// node at position 0.
std::pair<std::string, int> assetSlot(const std::string& value)
{
    // Searching from the end lets the node contain dots itself: "bus.drums.2" gives the node
    // "bus.drums" and position 2.
    const auto dot = value.rfind('.');
    if (dot == std::string::npos)
        return {value, 0};
    return {value.substr(0, dot), integerOf(value.substr(dot + 1))};
}

juce::String utf8(const std::string& text)
{
    return platform::shownText(text);
}

bool isMidiFile(const juce::File& file)
{
    return file.getFileExtension().equalsIgnoreCase(".mid");
}

const DialogOverlayOptions dialogOptions{0.65f, false};
} // namespace

void SkinView::runAction(const std::string& action)
{
    // State is expanded before the split, so a state value with a space in it adds a word, and a
    // command that checks its word count then no longer matches.
    const auto tokens = words(expandState(action));
    const auto& command = tokens.front();
    const auto count = tokens.size();
    auto& noteMaps = kitSurface.drumMaps();

    if (count == 1 && command == "addGrooves")
    {
        addGrooves();
    }
    else if (count == 3 && (command == "loadAsset" || command == "clearAsset") && startsWith(tokens[1], "slot=") &&
             startsWith(tokens[2], "asset="))
    {
        const auto [node, position] = assetSlot(valueOf(tokens[1]));
        const auto assetKey = valueOf(tokens[2]);
        // Clearing needs no file, so it returns before a chooser is created.
        if (command == "clearAsset")
        {
            if (kitSurface.inserts() != nullptr)
                kitSurface.inserts()->setInsertAsset(node, position, assetKey, "");
            return;
        }
        // Created at first use only, which keeps a chooser put in through setFileChooser.
        if (chooser == nullptr)
            chooser = std::make_unique<SystemFileChooser>();
        FileChooserPort::Request request;
        request.title = "Load impulse response";
        request.patterns = InsertHost::impulseResponseFiles;
        // The chooser belongs to the page, so its answer never comes after the page is gone.
        chooser->choose(request,
                        [this, node = node, position = position, assetKey](const juce::File& chosen)
                        {
                            if (chosen.getFullPathName().isNotEmpty() && chosen.existsAsFile())
                                kitSurface.loadAsset(node, position, assetKey, chosen);
                            refresh();
                        });
    }
    else if (count == 3 && command == "learn")
    {
        // The two arguments are taken by position; the names before their "=" are not checked.
        const auto piece = valueOf(tokens[1]);
        const int place = integerOf(valueOf(tokens[2]));
        auto target = kitSurface.triggerIdOf(piece);
        // A piece without a trigger id is learned under its own name.
        if (target.empty())
            target = piece;
        auto& learn = noteMaps.learnTarget;
        // Learning toggles: the same trigger and place again ends it, while another place moves it
        // there. With kick at place 0 active, kick at place 1 switches to 1, and asking for place
        // 1 once more stops. The slot keeps its old number after stopping, so the trigger id has
        // to be tested for being set.
        const bool same = learn.triggerId.isNotEmpty() && learn.triggerId == utf8(target) && learn.slot == place;
        learn.controller = false;
        if (same)
            learn.triggerId = {};
        else
        {
            learn.triggerId = utf8(target);
            learn.slot = place;
        }
        noteMaps.learning.exchange(! same);
    }
    else if (count == 1 && command == "learnCC")
    {
        auto& learn = noteMaps.learnTarget;
        // Dropping the trigger ends any note learning, just as "learn" resets the controller flag.
        learn.triggerId = {};
        learn.controller = ! learn.controller;
        noteMaps.learning.exchange(learn.controller);
    }
    else if (count == 1 && command == "invertCC")
    {
        if (noteMaps.invertCC && noteMaps.setInvertCC)
            noteMaps.setInvertCC(! noteMaps.invertCC());
    }
    else if (count == 1 && command == "clearMap")
    {
        // The rows are a copy: both notes of each row become -1, and the whole set is then passed
        // on with the map's current name and kind.
        auto rows = noteMaps.pieceNotes();
        for (auto& row : rows)
            row.notes = {-1, -1};
        noteMaps.notifyChanged(rows, noteMaps.currentName(), noteMaps.currentKind());
    }
    else if (count == 1 && command == "resetCurves")
    {
        if (kitSurface.tweaks != nullptr)
        {
            // Only the curves are emptied; the other tweaks are stored back as they were.
            auto copy = kitSurface.tweaks->data();
            copy.curves.clear();
            kitSurface.tweaks->store(copy, "Reset curves");
        }
        if (kitSurface.resetCurves)
            kitSurface.resetCurves();
    }
    else if (count == 2 && command == "unload" && startsWith(tokens[1], "piece="))
    {
        kitSurface.setUserSample(valueOf(tokens[1]), {});
    }
    else if (command == "audition")
    {
        // Arguments may come in any order, unknown ones are skipped and the last of a repeated key
        // wins. Velocity is 100 when not given and is otherwise held to 1 .. 127, so 0 or
        // unreadable text plays at 1 and 200 at 127.
        std::string trigger;
        int velocity = 100;
        for (std::size_t i = 1; i < count; ++i)
        {
            const auto key = keyOf(tokens[i]);
            if (key == "trigger")
                trigger = valueOf(tokens[i]);
            else if (key == "velocity")
                velocity = std::clamp(integerOf(valueOf(tokens[i])), 1, 127);
        }
        kitSurface.audition(trigger, velocity);
    }
}

std::string SkinView::sourceText(const std::string& key) const
{
    if (startsWith(key, "asset:"))
    {
        // Read from the right, because the node may hold dots: "asset:bus.drums.2.ir" leaves
        // "bus.drums.2.ir", giving key "ir", position 2 and node "bus.drums".
        const auto rest = expandState(key.substr(6));
        const auto keyDot = rest.rfind('.');
        // With the dot at index 0, keyDot - 1 would wrap round and the next search would find the
        // same dot again.
        if (keyDot == std::string::npos || keyDot == 0)
            return {};
        const auto positionDot = rest.rfind('.', keyDot - 1);
        if (positionDot == std::string::npos)
            return {};
        const int position = integerOf(rest.substr(positionDot + 1, keyDot - positionDot - 1));
        return kitSurface.assetName(rest.substr(0, positionDot), position, rest.substr(keyDot + 1)).toStdString();
    }
    if (key == "hihatCC")
    {
        // The cast is needed because drumMaps() can't be called on a const surface; this only asks
        // for the controller number.
        const auto& noteMaps = const_cast<KitSurface&>(kitSurface).drumMaps();
        return noteMaps.hihatCC ? std::to_string(noteMaps.hihatCC()) : std::string();
    }
    // Without a live kit or a pedal callback the text is "0", unlike "hihatCC", which goes empty
    // without its callback.
    if (key == "pedalPosition")
        return kitSurface.isKitLive() && kitSurface.pedalPosition ? std::to_string(kitSurface.pedalPosition())
                                                                  : std::string("0");
    if (key == "version")
        return kitSurface.productVersion.toStdString();
    // A groove's name drawn in a bitmap font.
    if (key == "groove")
        return kitSurface.grooveName;
    return {};
}

// ---- Adding user grooves

void SkinView::addGrooves()
{
    if (chooser == nullptr)
        chooser = std::make_unique<SystemFileChooser>();
    FileChooserPort::Request request;
    request.title = "Add Grooves";
    request.start = juce::File::getSpecialLocation(juce::File::userMusicDirectory);
    request.patterns = "*.mid";
    request.either = true;
    // An empty choice needs no check here: addPicked ends without a dialog when it gets no files.
    chooser->chooseSeveral(request, [this](const juce::Array<juce::File>& chosen)
                           { addPicked(std::vector<juce::File>(chosen.begin(), chosen.end())); });
}

void SkinView::addPicked(const std::vector<juce::File>& files)
{
    const auto userFolder = kitSurface.userGroovesFolder;
    std::vector<juce::File> fresh;
    bool present = false;
    // Each item is ignored (a file that isn't ".mid"), already present (linked itself, or the user
    // folder or something in it), or fresh. Folders are always considered, whatever they hold.
    for (const auto& item : files)
    {
        if (! item.isDirectory() && ! isMidiFile(item))
            continue;
        const bool linked = std::any_of(kitSurface.grooveLinks.begin(), kitSurface.grooveLinks.end(),
                                        [&](const KitSurface::GrooveLink& link) { return link.file == item; });
        if (linked || (userFolder != juce::File() && (item == userFolder || item.isAChildOf(userFolder))))
            present = true;
        else
            fresh.push_back(item);
    }
    auto* host = presentationHost(this);
    // The "Already added" notice appears only if nothing fresh remains; in a mixed selection the
    // fresh items go on and the present ones are dropped silently.
    if (fresh.empty())
    {
        if (present)
            Dialog::showOverlay(host, Dialog::info("Already added", "These grooves are already in User Grooves.", "OK"),
                                {}, dialogOptions);
        return;
    }

    // A file counts as one groove and a folder as the number listed in it: two files and a folder
    // of five make "these 7 grooves".
    std::size_t grooves = 0;
    for (const auto& item : fresh)
        grooves += item.isDirectory() ? listGrooveFolder(item.getFullPathName().toStdString()).size() : 1;
    if (grooves == 0)
    {
        // Only folders can be left here, since any fresh file would have made the count at least
        // 1.
        const auto message = fresh.size() > 1 ? juce::String("None of these folders have MIDI grooves in them.")
                                              : quotedName(fresh.front().getFileName()) + " has no MIDI grooves in it.";
        Dialog::showOverlay(host, Dialog::info("No grooves found", message, "OK"), {}, dialogOptions);
        return;
    }

    // Taken before the question opens and kept by its callback, so a browser selection changed
    // meanwhile doesn't redirect the grooves.
    const auto target = grooveTarget();
    const auto what = grooves == 1 ? juce::String("this groove") : "these " + juce::String(grooves) + " grooves";
    const auto slash = target.rfind('/');
    // The question names just the last folder, "Fills" for "Rock/Fills", or "User Grooves" for an
    // empty target.
    const auto place =
        quotedName(target.empty() ? juce::String(userGroovesLabel)
                                  : utf8(slash == std::string::npos ? target : target.substr(slash + 1)));
    // The callback below compares the labels "Copy" and "Link" and treats role 1 as cancel, so
    // these must change together.
    auto dialog = std::make_unique<Dialog>(
        "Add Grooves", "Do you want to copy " + what + " into " + place + ", or link to their current location?",
        std::vector<Dialog::ButtonSpec>{{"Cancel", 1}, {"Link", 4}, {"Copy", 0}}, false, juce::String(), 0,
        DialogMetrics{});
    // The answer may come after the page is deleted; the pointer then reads null and nothing is
    // added.
    juce::Component::SafePointer<SkinView> page(this);
    Dialog::showOverlay(
        host, std::move(dialog),
        [page, fresh, target](Dialog::Result result)
        {
            if (page == nullptr || result.label.isEmpty() || result.role == 1)
                return;
            const auto folder =
                target.empty() ? juce::String(userGroovesLabel) : juce::String(userGroovesLabel) + "/" + utf8(target);
            auto& surface = page->kitSurface;
            if (result.label == "Copy")
            {
                // The page is checked again when the copies are reported, and the files revealed
                // are those made, not the originals.
                surface.copyGrooves(
                    fresh,
                    [page, folder](std::vector<juce::File> made)
                    {
                        if (page != nullptr)
                            page->revealAdded(made, folder);
                    },
                    target);
            }
            else if (result.label == "Link")
            {
                // Links take the target relative to "User Grooves", while the path for revealing
                // starts with that label.
                if (surface.linkGroove)
                    for (const auto& item : fresh)
                        surface.linkGroove(item, utf8(target));
                page->revealAdded(fresh, folder);
            }
        },
        dialogOptions);
}

void SkinView::revealAdded(const std::vector<juce::File>& added, const juce::String& folder)
{
    if (added.empty())
        return;
    // A single added folder is shown itself: "Jazz" added under "Rock" gives "User
    // Grooves/Rock/Jazz". A single file or several items show the folder they went to.
    auto path = folder;
    if (added.size() == 1 && added.front().isDirectory())
        path << "/" << added.front().getFileName();
    ++kitSurface.grooveListGeneration;
    if (revealInBrowsers)
        revealInBrowsers(path.toStdString());
    else
        for (auto* browser : fileBrowsers())
            browser->reveal(path.toStdString());
}

std::string SkinView::grooveTarget() const
{
    std::vector<std::string> selections;
    if (browserSelections)
        selections = browserSelections();
    else
        for (const auto* browser : fileBrowsers())
            selections.push_back(browser->selectedPath());
    // The last selection decides, even when it is empty and an earlier browser has one.
    const auto selected = selections.empty() ? std::string() : selections.back();
    // The slash matters: selecting "User Grooves" itself, or anything outside it, doesn't match
    // and gives the empty target, which means the top folder.
    const std::string prefix = std::string(userGroovesLabel) + "/";
    if (! startsWith(selected, prefix))
        return {};
    auto target = selected.substr(prefix.size());
    // A target at or below a link moves to the folder holding that link: with the link "Rock/Ext",
    // "Rock/Ext/Fills" becomes "Rock"; with a link "Ext" at the top it becomes empty. The added
    // "/" keeps "Ext2" from matching "Ext". Later links are compared with the shortened target.
    for (const auto& link : kitSurface.grooveLibrary().links)
    {
        if (target == link.name || startsWith(target, link.name + "/"))
        {
            const auto slash = link.name.rfind('/');
            target = slash == std::string::npos ? std::string() : link.name.substr(0, slash);
        }
    }
    return target;
}
} // namespace halvek::drums::skin
