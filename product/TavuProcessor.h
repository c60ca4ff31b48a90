#pragma once

#include "content/ContentHost.h"
#include "content/InstalledKits.h"
#include "content/KitDownloads.h"
#include "content/PromoClient.h"
#include "processor/DrumProcessor.h"
#include "product/InstalledContent.h"
#include "product/TavuProduct.h"
#include "settings/MachineInfoSource.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

// The product's processor, which every deliverable creates: the drum processor with Tavu Drums' description, its
// two factory kits and their installed content, kit removal, the shared kit download queue, the news feed and
// the variant previews. It answers the content code's questions as its ContentHost.
// Thread contract: message thread, as the drum processor; contentInfo and the hooks that reach it may run on
// other threads, where they neither memoise nor remember (the content cache is guarded by contentLock).
class TavuProcessor : public halvek::drums::DrumProcessor, public halvek::MachineInfoSource, public tavu::ContentHost
{
public:
    // The factory kits, in their fixed order.
    static constexpr std::array<const char*, 2> factoryKitTable{"DorvGrande", "DorvGroove"};
    static constexpr const char* productKey = "tavu-drums";
    static constexpr const char* appUpdateWord = "Tavu Drums ";

    TavuProcessor();
    ~TavuProcessor() override;
    // Builds the product on any thread and starts its tick once it is whole: what hosts and tools use.
    static TavuProcessor* create();

    static bool isFactoryKit(const juce::String& name);

    // Hooks of the drum layer ----------------------------------------------------------------------------------
    // The product's editor.
    juce::AudioProcessorEditor* createEditor() override;
    // Factory titles shortened, each kit's default preset marked, and a kit's user presets headed by the kit's
    // name without the product's "Dorv" prefix.
    halvek::drums::PresetAccess presetAccess() override;
    int contentVersion(const juce::String& kitName) override;
    // The settings menu of the header a drum editor built for itself.
    void attachSettings(juce::Component& header) override;
    void processorTick() override;
    bool kitDownloadPending() override;
    juce::String resolveKitPath(const juce::String& kitName, const juce::String& path) override;
    juce::String factoryKitPath(const juce::String& kitName) override;
    bool hasFactoryContent() override { return true; }
    bool canLoadKit(const juce::String& kitName) override;
    // A factory kit, while the product has a store to download from.
    bool canDownloadKit(const juce::String& kitName) override;
    bool hasUnseenNews() override { return hasUnseenNews(true); }
    // The settings menu's last rows: "Update Tavu Drums..." while a newer program is known, then the current
    // promotion's row or "More from Halvek". Each opens its https address in the browser.
    void addMenuItems(juce::PopupMenu& menu, std::vector<halvek::e2e::MenuEntry>& entries) override;
    // The "[Kits]" report of the machine information: the installed factory kits, then the log's newest
    // reportLogLines lines.
    juce::String machineInfo() override;
    static constexpr int reportLogLines = 400;

    // Factory kits ---------------------------------------------------------------------------------------------
    // Asks for a factory kit that is ready to be loaded (nothing when it is not, or when it already plays).
    void chooseKit(const juce::String& name) override;
    // Removes an installed kit file, then downloads it again when asked: an error text, or empty when the
    // removal started or there was nothing to do. A kit name that could name another file removes nothing.
    juce::String removeKit(const juce::String& name, bool reinstall) override;
    bool isBeingRemoved(const juce::String& name) const override { return removingKits.count(name) > 0; }
    // Not under removal, and its installed content version is known.
    bool factoryKitReady(const juce::String& name);
    // Per kit, the message of its last removal; empty when it succeeded. Kept until the kit manager takes them.
    const std::map<juce::String, juce::String>& removalMessages() const { return removalTexts; }
    std::map<juce::String, juce::String> takeRemovalResults() override { return std::exchange(removalTexts, {}); }
    // The factory kit asked for and not loaded yet; empty otherwise.
    const juce::String& pendingKit() const { return pendingKitName; }
    juce::String chosenKit() const override { return pendingKitName; }
    int kitLoadState() const override;
    juce::String loadedKitName() const override;

    // Installed content ----------------------------------------------------------------------------------------
    tavu::ContentInfo contentInfo(const juce::String& kit) override;
    juce::String contentVersionText(const juce::String& kit) { return contentInfo(kit).versionText; }
    juce::String contentLabel(const juce::String& kit) { return contentInfo(kit).label; }
    // Fills the record from the "kitContent" line of the kit when that line still describes the same file.
    bool recallContent(const juce::String& kit, tavu::ContentInfo& record);
    // Forgets the memoised kit files and content checks; the content cache itself is checked again at its next
    // use.
    void forgetContent() override;
    juce::File findKitFile(const juce::String& kit);
    // findKitFile, memoised inside a memo scope on the message thread.
    juce::File kitFile(const juce::String& kit) override;
    // "downloadFolder" when it is an absolute path, else the default kit folder.
    juce::File chosenKitFolder();
    juce::File defaultKitFolder() const override { return product().kitsFolder; }

    // The content code's view ---------------------------------------------------------------------------------
    halvek::drums::PluginState& contentState() override { return pluginState(); }
    halvek::MessageCenter& contentNotices() override { return messageCenter(); }
    tavu::KitQueue& kitQueue() override { return *downloads; }
    tavu::InstalledKits& installedFactoryKits() override { return installed; }
    juce::StringArray factoryKits() const override;

    // News -----------------------------------------------------------------------------------------------------
    using Campaign = halvek::drums::promo::Campaign;
    // The header's badge: news, kit updates (when asked) or a program update not seen yet.
    bool hasUnseenNews(bool includeKitUpdates);
    std::optional<Campaign> currentPromotion() const;
    bool newsUnseen();

    // Variant previews (the kit surface's preview hooks) -------------------------------------------------------
    bool hasPreview(const juce::String& piece, const juce::String& variant);
    void playPreview(const juce::String& piece, const juce::String& variant);
    bool isPreviewPlaying();

    // Parts ----------------------------------------------------------------------------------------------------
    tavu::KitDownloads& kitDownloads() { return *downloads; }
    const std::shared_ptr<tavu::KitDownloads>& sharedDownloads() const { return downloads; }
    halvek::drums::promo::Client* newsFeed() const { return newsClient.get(); }

    // Raises the memo depth for its lifetime; the last one to close forgets the memoised content.
    class MemoScope
    {
    public:
        explicit MemoScope(TavuProcessor& owner);
        ~MemoScope();
        MemoScope(const MemoScope&) = delete;
        MemoScope& operator=(const MemoScope&) = delete;

    private:
        TavuProcessor& processor;
    };

private:
    void finishRemoval(const juce::String& name, bool ok);
    // recallContent from a "kitContent" text read beforehand.
    bool recallContent(const juce::String& remembered, const juce::String& kit, tavu::ContentInfo& record);
    // A spare kit of a factory kit whose update downloads goes to the release queue instead of coming back.
    void releaseUpdatingKit();
    void takeFinishedDownloads();
    bool memoising() const;
    void registerDevCommands();

    // Members in construction order; teardown runs backwards.
    bool previewsEnabled = false;
    juce::String pendingKitName;
    std::unique_ptr<halvek::drums::promo::Client> newsClient;
    std::shared_ptr<tavu::KitDownloads> downloads;
    tavu::InstalledKits installed{*this};
    std::set<juce::String> handledDownloads;
    std::set<juce::String> removingKits;
    std::set<juce::String> reinstallKits;
    std::map<juce::String, juce::String> removalTexts;
    juce::String headerKit;
    std::mutex contentLock; // guards contentCache; never held while the state store is used
    std::map<juce::String, tavu::ContentInfo> contentCache;
    int memoDepth = 0;
    std::map<juce::String, juce::File> kitFileMemo;
    std::set<juce::String> checkedContent;
    // Lets a removal that completes after this processor began to go find it gone.
    std::shared_ptr<bool> productAlive = std::make_shared<bool>(true);
};

namespace halvek
{
// The one creation function of the deliverables: sets the wrapper type the processor reports, then builds it.
juce::AudioProcessor* createTavuProcessor(juce::AudioProcessor::WrapperType wrapper);
} // namespace halvek
