#pragma once

#include "skin/SkinCache.h"
#include "skin/SkinProblems.h"
#include "ui/KitPage.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvek::drums
{
class DrumEditor;
class DrumProcessor;
} // namespace halvek::drums

namespace halvek::drums::skin
{
class SkinView;

// The drum editor's kit page: it finds the shown kit's skin without touching the disk on the message thread,
// requests it from the skin cache, replaces the editor's page once the skin and its first pages' art are ready, and
// keeps the page's "ui." state in the processor's text fields "skinVars", "kitVars", "kitPages" and
// "skinSettings" so that it survives closing the editor, saving the project and switching kits. The product editor
// owns one and runs checkKit from its kit-check hook. Message thread only.
class KitPageHost : public KitPageLoader
{
public:
    // One skin request of this editor.
    struct SkinLoad
    {
        std::string path;
        std::shared_ptr<SkinCache::Entry> entry;
        std::string wantedPage;
        std::shared_ptr<std::atomic<bool>> artBusy;
        bool artReady = false;
    };

    KitPageHost(DrumEditor& editor, DrumProcessor& processor, SkinCache& cache = sharedSkinCache());
    // Releases the decoded art of every requested skin (closeDown).
    ~KitPageHost() override;

    KitPageHost(const KitPageHost&) = delete;
    KitPageHost& operator=(const KitPageHost&) = delete;

    // Every tick: a newly pending kit, a skin found for the shown kit, or a swapped kit replaces the page when ready.
    void checkKit();
    SkinLoad* requestSkin(const std::string& skinPath);
    bool isReady(SkinLoad& load);
    bool isSkinLoading() override;
    void updateSkin(bool force);
    // Starts loading the skin of a kit about to be chosen.
    void prefetchSkin(const std::string& kitPath);
    void closeDown();

    // ---- The page's saved state
    void saveUiState();
    void restoreUiState(SkinView& page);
    std::string savedPage() const;
    std::string kitPageFor(const std::string& kitName) const;
    std::map<std::string, std::string> kitVarsFor(const std::string& kitName) const;
    void saveKitVars();
    std::optional<std::string> skinSetting(const std::string& key) const;
    void setSkinSetting(const std::string& key, const std::string& value);

    SkinView* page() const;
    const std::string& shownSkin() const { return shownSkinPath; }
    const std::string& shownKitName() const { return kitName; }
    const juce::String& errors() const { return skinErrors; }
    // The problems shown on the placeholder while the shown skin gives no page.
    const SkinProblemsNote& placeholderNote() const { return note; }
    const std::vector<std::unique_ptr<SkinLoad>>& records() const { return skinLoads; }

private:
    // One line of the diagnostics log for a problem of the shown skin.
    void logProblem(const std::string& line);
    // Shows the problems of a skin that gives no page on the editor's placeholder; none hides the note.
    void showOnPlaceholder(const std::vector<std::string>& lines);

    DrumEditor& editor;
    DrumProcessor& processor;
    SkinCache& cache;
    std::vector<std::unique_ptr<SkinLoad>> skinLoads;
    std::string shownSkinPath;
    std::string kitName;
    std::string pendingKit;
    int kitSerial = -1;
    juce::String skinErrors;
    SkinProblemsNote note;
};
} // namespace halvek::drums::skin
