// What the welcome splash and the update notice ask of the product editor: its content, its loading status, its
// dialog host, the logo and the kit manager's heading drawn over the splash's veil.
#include "product/TavuEditor.h"

#include "content/SplashState.h"
#include "kithost/KitHost.h"
#include "platform/FileFacts.h"
#include "product/TavuProcessor.h"
#include "sampler/LoadCache.h"

namespace
{
// Where a component of the editor draws, in the editor's own coordinates: its position and transform and those of
// every parent up to the editor.
juce::AffineTransform transformToAncestor(const juce::Component& component, const juce::Component& ancestor)
{
    juce::AffineTransform total;
    for (auto* c = &component; c != nullptr && c != &ancestor; c = c->getParentComponent())
        total = total.followedBy(juce::AffineTransform::translation((float)c->getX(), (float)c->getY()))
                    .followedBy(c->getTransform());
    return total;
}
} // namespace

tavu::ContentHost& TavuEditor::content()
{
    return tavuProcessor;
}

bool TavuEditor::insideWrapper()
{
    return tavuProcessor.wrapperType != juce::AudioProcessor::wrapperType_Undefined;
}

bool TavuEditor::contentBusy()
{
    return tavu::contentBusy(kitPending(), pages.isSkinLoading());
}

bool TavuEditor::splashWanted()
{
    const auto cacheFolder = tavuProcessor.kits().cacheFolder();
    return tavu::splashWanted(kitPending(), tavuProcessor.kitLoadState(),
                              tavuProcessor.installedFactoryKits().focusKit(),
                              [this, &cacheFolder](const juce::String& kit)
                              {
                                  if (cacheFolder.empty())
                                      return false;
                                  const auto kitPath = tavuProcessor.kitFile(kit).getFullPathName().toStdString();
                                  const auto cache = cacheFolder + "/" + halvek::drums::loadCacheFileName(kitPath);
                                  return halvek::drums::FileFacts::instance().get(juce::String(cache)).exists;
                              });
}

juce::String TavuEditor::loadingStatus(float& progress)
{
    // The footer's loading status, which the drum editor's tick brought up to date before the product's tick.
    auto& bar = footerBar();
    progress = bar.progress;
    return bar.detailText;
}

void TavuEditor::paintOverSplash(juce::Graphics& g)
{
    auto& bar = productHeader();
    if (bar.isVisible())
    {
        const juce::Graphics::ScopedSaveState saved(g);
        g.addTransform(transformToAncestor(bar, *this));
        bar.paintLogo(g);
    }
    const juce::Graphics::ScopedSaveState saved(g);
    g.addTransform(transformToAncestor(contentPanel, *this));
    contentPanel.paintWelcome(g);
}

void TavuEditor::openKitManager()
{
    contentPanel.open();
    syncContentPanel();
}
