#pragma once

#include "product/ProductFixture.h"
#include "product/TavuEditor.h"
#include "product/TavuProcessor.h"
#include "skin/KitPageHost.h"
#include "skin/SkinCache.h"
#include "skin/SkinView.h"
#include "support/MessagePump.h"
#include "tools/DemoKitWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace halvek::test
{
// The product's processor as the plug-in makes it, with a demo kit in its kit folder whose skin a test writes, and
// the product's own editor over it.
class ProductPageFixture : public ProductFixture
{
protected:
    ~ProductPageFixture() override
    {
        editor.reset();
        processor.reset();
        drums::skin::sharedSkinCache().waitIdle(5000);
    }

    // Writes a small demo kit of that name into the kit folder; the test then writes its skin folder.
    fixtures::DemoKit writeKit(const std::string& name)
    {
        return fixtures::writeDemoKit(kits().getFullPathName().toStdString(), fixtures::smallKitOptions(name, 0.05));
    }

    static juce::File skinFolderOf(const fixtures::DemoKit& kit) { return juce::File(kit.skin).getParentDirectory(); }

    // Has the processor load the kit and waits until it plays.
    bool playKit(const fixtures::DemoKit& kit)
    {
        processor->kitSession().loadKit(juce::String(kit.description));
        return processor->waitUntilReady(60.0) &&
               tickUntil(*processor, [this] { return processor->kitSession().isKitReady(); });
    }

    // Opens the processor's editor and ticks it until the kit's skin is shown (or its page is known not to come).
    TavuEditor& openEditor()
    {
        editor.reset(dynamic_cast<TavuEditor*>(processor->createEditor()));
        pumpUntil(
            [this]
            {
                editor->tick(juce::Time::getMillisecondCounterHiRes());
                return ! editor->kitPages().shownSkin().empty() && ! editor->kitPages().isSkinLoading();
            },
            20000);
        return *editor;
    }

    drums::skin::SkinView* page() { return editor == nullptr ? nullptr : editor->kitPages().page(); }

    template <typename Widget> static Widget* widget(drums::skin::SkinView& view, const std::string& id)
    {
        for (const auto& item : view.placedItems())
            if (item->element.id == id)
                return dynamic_cast<Widget*>(item->widget.get());
        return nullptr;
    }

    std::unique_ptr<TavuProcessor> processor = madeInWrapper<TavuProcessor>(juce::AudioProcessor::wrapperType_VST3);
    std::unique_ptr<TavuEditor> editor;
};
} // namespace halvek::test
