/*
 * Joins the drum processor to the product's factory kits, their downloads and its news. The
 * constructor repairs the last-kit setting and registers callbacks under this instance in a
 * download queue shared with others; the destructor withdraws them before it lets the queue go.
 * processorTick then drives everything: it polls the queue, frees a spare kit that is being
 * updated, takes in finished downloads and renews the kit label. Kit questions go through the
 * factory table and contentInfo, and the menu rows are built from the current campaign and any app
 * update.
 */
#include "product/TavuProcessor.h"

#include "content/UpdateTracking.h"
#include "platform/FileNames.h"
#include "platform/Shell.h"
#include "processor/DiagLog.h"
#include "product/NewsItem.h"
#include "settings/BuildInfo.h"
#include "settings/SettingsMenu.h"
#include "ui/DevCommands.h"
#include "ui/DrumHeader.h"
#include "ui/TestHooks.h"

#include <cstdlib>

namespace
{
// An unset variable gives an empty string, so callers need no null check.
juce::String environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? halvek::platform::shownText(value) : juce::String();
}

// The news feed's address: "HALVEK_PROMO_URL" when set; this build knows no feed of its own, so without it
// nothing is contacted.
juce::URL newsFeedAddress()
{
    const auto address = environment("HALVEK_PROMO_URL").trim();
    return address.isEmpty() ? juce::URL() : juce::URL(address);
}

const char* kitStatusText(int status)
{
    switch (status)
    {
    case halvek::drums::KitHost::loading:
        return "loading";
    case halvek::drums::KitHost::ready:
        return "ready";
    case halvek::drums::KitHost::failed:
        return "failed";
    default:
        return "empty";
    }
}
} // namespace

TavuProcessor::TavuProcessor() : DrumProcessor(halvek::drums::tavuProduct())
{
    auto& settings = pluginState();
    // The keys strip starts open in every new instance; a session restored afterwards brings its own value.
    settings.keysOpen.set(true);
    // "libraryFolder" holds only the folder the user chose; left empty, the library is the product's kit folder
    // of this start. Writing that folder here would replace the user's choice at every start.

    installed.scanInstalledKits();
    // A setting that is empty, relative or names no existing file falls back to DorvGroove. The
    // absolute-path test comes before the File is built, because juce::File expects an absolute
    // path.
    const auto last = settings.lastKit.get();
    if (last.isEmpty() || ! juce::File::isAbsolutePath(last) || ! juce::File(last).existsAsFile())
        settings.lastKit.set(kitFile("DorvGroove").getFullPathName());

    // An older news cache of the maker's folder has no reader any more.
    if (const auto data = product().paths.dataFolder; data != juce::File())
        data.getChildFile("promotions.json").deleteFile();
    halvek::drums::promo::Client::Config news;
    news.feed = newsFeedAddress();
    // Without a cache folder the client's cache path stays unset.
    if (cacheFolder().isNotEmpty())
        news.cache = juce::File(cacheFolder()).getChildFile("news.dat");
    // 21,600 seconds are six hours.
    news.interval = juce::RelativeTime::seconds(21600.0);
    newsClient = std::make_unique<halvek::drums::promo::Client>(std::move(news));

    downloads = tavu::KitDownloads::shared(tavu::KitDownloads::manifestAddressFromEnvironment(), chosenKitFolder(),
                                           tavu::expectedContentVersion);
    // The queue's maps are keyed by this pointer, so each instance has its own entries. The
    // callbacks capture this, which is why the destructor must erase them.
    downloads->kitFileResolvers[this] = [this](const juce::String& kit) { return kitFile(kit); };
    downloads->loggers[this] = [this](const juce::String& line)
    { halvek::drums::diagPrint(diagnostics(), "%s", line.toRawUTF8()); };

    auto& hooks = kitSurface().previewHooks;
    hooks.has = [this](const juce::String& piece, const juce::String& variant) { return hasPreview(piece, variant); };
    hooks.play = [this](const juce::String& piece, const juce::String& variant) { playPreview(piece, variant); };
    hooks.playing = [this] { return isPreviewPlaying(); };

    registerDevCommands();
}

TavuProcessor* TavuProcessor::create()
{
    // Ticking starts after the constructor has returned, so the first tick meets a complete
    // object. The caller receives ownership of the raw pointer.
    auto* processor = new TavuProcessor();
    processor->startTicking();
    return processor;
}

TavuProcessor::~TavuProcessor()
{
    // The command, the preview hooks and the queue's callbacks all capture this, so they are
    // withdrawn while the object is still whole.
    halvek::e2e::DevCommands::instance().remove("kit");
    *productAlive = false;
    kitSurface().previewHooks = {};
    // Other instances can go on using the shared queue, so the kits this one had marked as being
    // removed are unmarked. That has to happen before the queue pointer is reset.
    for (const auto& kit : removingKits)
        downloads->beingRemoved.erase(kit);
    downloads->kitFileResolvers.erase(this);
    downloads->loggers.erase(this);
    // The queue goes (when this was its last user) before the news feed stops its thread.
    downloads.reset();
    newsClient.reset();
}

void TavuProcessor::registerDevCommands()
{
    halvek::e2e::DevCommands::instance().add("kit",
                                             [this](const juce::String&) -> halvek::e2e::DevCommands::Reply {
                                                 return {true, kitStatusText(kitSession().kitStatus())};
                                             });
}

// The comparison is exact and case-sensitive, so "dorvgrande" is not a factory kit.
bool TavuProcessor::isFactoryKit(const juce::String& name)
{
    for (const auto* kit : factoryKitTable)
        if (name == kit)
            return true;
    return false;
}

juce::StringArray TavuProcessor::factoryKits() const
{
    juce::StringArray kits;
    for (const auto* kit : factoryKitTable)
        kits.add(kit);
    return kits;
}

int TavuProcessor::kitLoadState() const
{
    return kitSession().kitStatus();
}

juce::String TavuProcessor::loadedKitName() const
{
    // A factory kit is known by its file ("DorvGrande.hkit", or the source form "DorvGrande/DorvGrande.json"): the
    // name its description gives may differ, and the kit is still the one that was chosen.
    if (kitSession().kitStatus() == halvek::drums::KitHost::ready)
    {
        const auto path = kitSession().kitPathInPlay();
        if (juce::File::isAbsolutePath(path))
            if (const auto name = juce::File(path).getFileNameWithoutExtension(); isFactoryKit(name))
                return name;
    }
    // Reached when no kit is ready, when the path is not absolute, or when the file's name is not
    // in the factory table; the kit surface's own name then applies.
    return kitSurface().loadedKitName();
}

halvek::drums::PresetAccess TavuProcessor::presetAccess()
{
    auto access = DrumProcessor::presetAccess();
    access.shortFactoryNames = true;
    access.kitDefaults = true;
    // Gives "User Presets Grande" for "DorvGrande", while a name without the "Dorv" prefix is used
    // whole.
    access.userFolderLabel = [](const juce::String& kitName)
    { return "User Presets " + (kitName.startsWith("Dorv") ? kitName.substring(4) : kitName); };
    return access;
}

int TavuProcessor::contentVersion(const juce::String& kitName)
{
    return contentInfo(kitName).version;
}

void TavuProcessor::attachSettings(juce::Component& header)
{
    // A component that is not a DrumHeader is left alone.
    if (auto* drumHeader = dynamic_cast<halvek::drums::DrumHeader*>(&header))
        halvek::drums::SettingsMenu::attach(*drumHeader, *this);
}

// Answers whether the kit now being loaded is one the download queue is working on. The queue
// knows kits by name, so the name is taken from the file's name without its extension.
bool TavuProcessor::kitDownloadPending()
{
    const auto loading = kitSession().loadingKitPath();
    if (loading.isEmpty() || ! juce::File::isAbsolutePath(loading))
        return false;
    return downloads->isBusy(juce::File(loading).getFileNameWithoutExtension());
}

// For a factory kit the given path is ignored: the kit is looked up where it lies on this
// computer, so a path stored elsewhere does no harm. The result is empty when that kit is not
// ready.
juce::String TavuProcessor::resolveKitPath(const juce::String& kitName, const juce::String& path)
{
    if (! isFactoryKit(kitName))
        return DrumProcessor::resolveKitPath(kitName, path);
    return factoryKitPath(kitName);
}

juce::String TavuProcessor::factoryKitPath(const juce::String& kitName)
{
    if (! isFactoryKit(kitName) || ! factoryKitReady(kitName))
        return {};
    return kitFile(kitName).getFullPathName();
}

bool TavuProcessor::canDownloadKit(const juce::String& kitName)
{
    return isFactoryKit(kitName) && downloads != nullptr && downloads->hasStore();
}

bool TavuProcessor::canLoadKit(const juce::String& kitName)
{
    // Kits outside the factory table pass without a check; only factory kits have content whose
    // presence is tested here.
    return ! isFactoryKit(kitName) || factoryKitReady(kitName);
}

bool TavuProcessor::factoryKitReady(const juce::String& name)
{
    // A negative version stands for a kit that is not on this computer. A kit being removed counts
    // as not ready even while its files are still there, so no load starts on it.
    return removingKits.count(name) == 0 && contentInfo(name).version >= 0;
}

// Periodic work ------------------------------------------------------------------------------------------------

void TavuProcessor::processorTick()
{
    // Content looked up during the tick may be remembered until this scope ends and forgetContent
    // drops it.
    const MemoScope scope(*this);
    // A changed kit folder reaches the queue once no download runs.
    if (downloads->downloadFolder() != chosenKitFolder())
        downloads->setDownloadFolder(chosenKitFolder());
    // Polling comes before the two calls below, which act on the queue's state.
    downloads->poll();
    releaseUpdatingKit();
    takeFinishedDownloads();

    const bool ready = kitSession().kitStatus() == halvek::drums::KitHost::ready;
    if (ready)
    {
        const auto name = loadedKitName();
        installed.noticeContentState(name);
        // The label is rebuilt only when the kit's name changes. A version text of "v2" gives "KIT
        // V2".
        if (name != headerKit)
        {
            headerKit = name;
            // A kit without a known version shows no label, rather than the previous kit's.
            const auto version = contentVersionText(name);
            kitSurface().kitLabel = version.isEmpty() ? juce::String() : "KIT " + version.toUpperCase();
        }
    }
    // The pending name stands for a kit whose loading has begun; it is dropped as soon as a kit is
    // ready.
    if (pendingKitName.isNotEmpty() && ready)
        pendingKitName.clear();
}

// Frees the spare kit when it is a factory kit the queue is busy with, so the old copy is not kept
// through the update. Other spares stay.
void TavuProcessor::releaseUpdatingKit()
{
    const auto* spare = kits().spareKit();
    if (spare == nullptr)
        return;
    const auto path = halvek::platform::shownText(spare->path);
    // A path that is not absolute is taken as the kit's name as it stands.
    const auto name = juce::File::isAbsolutePath(path) ? juce::File(path).getFileNameWithoutExtension() : path;
    if (isFactoryKit(name) && downloads->isBusy(name))
        kits().freeSpare();
}

// Handles each installed download once for this instance, although the queue may go on listing it
// on later ticks.
void TavuProcessor::takeFinishedDownloads()
{
    // "auto" makes this a local copy, so the loop does not depend on the queue's own list while
    // kits are loaded.
    const auto finished = downloads->wanted();
    for (const auto& kit : finished)
    {
        // The order of the two tests matters: a kit enters handledDownloads only once it is
        // installed. Tested the other way round, a kit still downloading would be marked and then
        // skipped when it finished.
        if (downloads->progressOf(kit).state != tavu::KitDownloads::Download::State::Installed ||
            ! handledDownloads.insert(kit).second)
            continue;
        if (downloads->manifestEntry(kit))
            installed.rememberKitFile(kit, downloads->kitFile(kit).getFullPathName());
        // Only the kit in focus is loaded; another finished kit is remembered without replacing
        // what is playing.
        if (kit == installed.focusKit())
        {
            pendingKitName = kit;
            kitSession().loadKit(kitFile(kit).getFullPathName());
        }
    }
}

// News ---------------------------------------------------------------------------------------------------------

std::optional<TavuProcessor::Campaign> TavuProcessor::currentPromotion() const
{
    if (newsClient == nullptr)
        return std::nullopt;
    return newsClient->menu(productKey, juce::Time::getCurrentTime());
}

bool TavuProcessor::newsUnseen()
{
    const auto campaign = currentPromotion();
    // One id is kept as seen, so a campaign with a different id lights the dot again. A campaign
    // without a dot never counts as unseen.
    return campaign && campaign->dot && pluginState().newsSeen.get() != campaign->id;
}

void TavuProcessor::addMenuItems(juce::PopupMenu& menu, std::vector<halvek::e2e::MenuEntry>& entries)
{
    // A row chosen after this processor went does nothing; only https addresses with a host are opened.
    const auto addRow = [&](const juce::String& text, int unread, std::function<void()> action)
    {
        juce::PopupMenu::Item item(text);
        // The menu item's reference-counted pointer takes ownership of the new component.
        item.customComponent = new tavu::NewsItem(text, unread);
        // The action is copied here and moved only below; moving it first would leave the menu row
        // without a dependable action.
        item.action = action;
        menu.addItem(std::move(item));
        entries.push_back({text, std::move(action), true});
    };
    // The callbacks hold a weak pointer beside this. Once the processor's shared pointer is gone
    // it has expired, and they return before they touch a member.
    const std::weak_ptr<bool> productLives = productAlive;
    // The rows have no window of their own: an address nothing could open becomes a notice of this instance.
    const auto open = [this, productLives](const juce::String& address)
    {
        // The answer can arrive after the instance has been deleted, so the callback checks again
        // for itself.
        halvek::platform::Shell::current().openAddress(juce::URL(address),
                                                       [this, productLives](const halvek::platform::Opening& opening)
                                                       {
                                                           if (productLives.expired())
                                                               return;
                                                           halvek::Notice notice;
                                                           notice.kind = 1;
                                                           notice.id = "not-opened";
                                                           notice.title = halvek::platform::notOpenedTitle(opening);
                                                           notice.text = halvek::platform::notOpenedText(opening);
                                                           messageCenter().report(notice);
                                                       });
    };

    menu.addSeparator();
    // The address is copied into the action, because "update" ends with this statement and the row
    // is chosen later.
    if (const auto update = tavu::appUpdate(*this))
        addRow("Update Tavu Drums...", 1, [open, url = update->url] { open(url); });

    const auto campaign = currentPromotion();
    const auto text = tavu::newsRowText(campaign ? campaign->menuText : juce::String());
    // Without a campaign the row still appears and leads to the website named in the build
    // information.
    const auto link = campaign ? campaign->menuUrl : halvek::BuildInfo::current().website;
    // The campaign's id is captured when the menu is built, so a click marks the campaign the row
    // showed, even if another has since become current. Without a campaign nothing is marked.
    addRow(text, newsUnseen() ? 1 : 0,
           [this, productLives, open, link, seen = campaign ? std::optional<juce::String>(campaign->id) : std::nullopt]
           {
               if (productLives.expired())
                   return;
               // Marked as seen before the address is opened, so the dot goes out even when
               // opening fails.
               if (seen)
                   pluginState().newsSeen.set(*seen);
               open(link);
           });
}

// Any one source is enough: the campaign, then kit updates if the caller asked for them, then an
// app update.
bool TavuProcessor::hasUnseenNews(bool includeKitUpdates)
{
    if (newsUnseen())
        return true;
    if (includeKitUpdates && ! tavu::unseenKitUpdates(*this).isEmpty())
        return true;
    return tavu::hasUnseenAppUpdate(*this);
}

// Machine information ------------------------------------------------------------------------------------------

juce::String TavuProcessor::machineInfo()
{
    juce::String report;
    report << "[Kits]\n"
           << "Content this build expects: V" << tavu::expectedContentVersion << "\n";
    for (const auto* kit : factoryKitTable)
    {
        const auto info = contentInfo(kit);
        report << kit << ": ";
        if (info.version < 0)
            report << "not on this computer";
        else
        {
            const auto file = kitFile(kit);
            report << info.versionText << " (V" << info.version << "), "
                   << (file.hasFileExtension(".json") ? "source" : "full") << ", " << file.getFullPathName();
        }
        report << "\n";
    }

    // The log's newest lines: the head and at most logLines lines of the history.
    auto& log = diagnostics();
    log.drain();
    juce::String section = "[Log]\n";
    if (log.getDropped() > 0)
        section << "(" << juce::String((juce::int64)log.getDropped()) << " earlier entries dropped)\n";
    section << "\n";
    for (const auto& line : log.getHistory())
        section << line << "\n";
    // Trailing blank lines are trimmed first, so they do not use up places in the limit.
    auto lines = juce::StringArray::fromLines(section.trimEnd());
    // Index 0 is the "[Log]" line and stays; the oldest lines after it go. With a limit of 100, a
    // section of 151 lines loses the 50 at indexes 1 to 50 and keeps the head and the newest 100.
    if (lines.size() > reportLogLines + 1)
        lines.removeRange(1, lines.size() - (reportLogLines + 1));
    report << "\n" << lines.joinIntoString("\n") << "\n";
    return report;
}

// Memo scope ---------------------------------------------------------------------------------------------------

TavuProcessor::MemoScope::MemoScope(TavuProcessor& owner) : processor(owner)
{
    ++processor.memoDepth;
}

TavuProcessor::MemoScope::~MemoScope()
{
    // Scopes can nest: the depth goes 1, 2, 1, 0, and only the outermost one forgets the content.
    // An inner call therefore cannot drop what its caller still uses.
    if (--processor.memoDepth == 0)
        processor.forgetContent();
}

namespace halvek
{
juce::AudioProcessor* createTavuProcessor(juce::AudioProcessor::WrapperType wrapper)
{
    // JUCE's AudioProcessor constructor reads this value, so it has to be set before create. It is
    // reset afterwards so that a processor built later by other means does not inherit the wrapper
    // type.
    juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
    auto* processor = TavuProcessor::create();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}
} // namespace halvek
