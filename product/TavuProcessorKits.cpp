// The product processor's factory kits: choosing one, removing an installed kit file (and downloading it again),
// and the short recordings that preview a piece's variants. Message thread.
#include "product/TavuProcessor.h"

#include "platform/FileFacts.h"
#include "product/ProductResources.h"

#include <cmath>

void TavuProcessor::chooseKit(const juce::String& name)
{
    // Readiness is checked first, so a kit under removal can't be chosen, and its file isn't
    // handed to the session while the deletion is pending.
    if (! factoryKitReady(name))
        return;
    // The name alone isn't enough: a kit that bears this name but isn't ready is loaded again.
    if (loadedKitName() == name && kitSession().kitStatus() == halvek::drums::KitHost::ready)
        return;
    // Set before loadKit, so chosenKit already answers with this name while the load is being
    // started.
    pendingKitName = name;
    kitSession().loadKit(kitFile(name).getFullPathName());
}

juce::String TavuProcessor::removeKit(const juce::String& name, bool reinstall)
{
    // A second call during a removal changes nothing, not even the reinstall choice made by the
    // first.
    if (removingKits.count(name) > 0 || ! halvek::drums::content::isUsableKitName(name))
        return {};
    const auto file = kitFile(name);
    const auto path = file.getFullPathName();
    // With no file to delete, a reinstall is simply a download request, and its error text becomes
    // the result.
    if (file == juce::File() || ! file.existsAsFile())
        return reinstall ? downloads->request(name) : juce::String();
    if (! file.hasFileExtension(".hkit"))
        return "Can't remove a kit loaded from source";

    // Both marks are set before anything is scheduled and stay until finishRemoval. The second
    // sits in the shared download queue, outside this processor.
    removingKits.insert(name);
    downloads->beingRemoved.insert(name);
    if (reinstall)
        reinstallKits.insert(name);
    forgetContent();
    kitSession().kitFileRemoved(path);
    // The deletion captures only the file, by value, so it needs nothing from the processor. The
    // completion does need it, and therefore carries a weak token.
    kits().scheduleRemoval(
        path.toStdString(),
        [file]
        {
            // A file that is gone already counts as removed.
            const bool removed = ! file.exists() || file.deleteFile();
            if (removed)
                halvek::drums::FileFacts::instance().forget(file.getFullPathName());
            return removed;
        },
        [this, name, token = std::weak_ptr<bool>(productAlive)](bool removed)
        {
            if (const auto living = token.lock(); living != nullptr && *living)
                finishRemoval(name, removed);
        });
    return {};
}

void TavuProcessor::finishRemoval(const juce::String& name, bool ok)
{
    removingKits.erase(name);
    downloads->beingRemoved.erase(name);
    forgetContent();
    // The wish is taken out even when the removal failed, so it can't trigger a download after a
    // later plain removal.
    const bool reinstall = reinstallKits.erase(name) > 0;
    if (! ok)
    {
        removalTexts[name] = "Open in another session. Close it there and try again.";
        return;
    }
    installed.rememberKitFile(name, {});
    handledDownloads.erase(name);
    // Cancelling comes before the new request; the other way round it would hit the download just
    // asked for.
    downloads->cancel(name);
    if (! reinstall)
        removalTexts[name] = {};
    else if (const auto error = downloads->request(name); error.isNotEmpty())
        removalTexts[name] = error;
}

namespace
{
constexpr double maxPreviewSeconds = 10.0;
} // namespace

// Variant previews ---------------------------------------------------------------------------------------------

bool TavuProcessor::hasPreview(const juce::String&, const juce::String& variant)
{
    return previewsEnabled && tavu::findPreviewSample(kitSurface().loadedKitName(), variant).data != nullptr;
}

void TavuProcessor::playPreview(const juce::String&, const juce::String& variant)
{
    using Buffer = halvek::drums::PreviewPlayer::Buffer;
    const auto sample = tavu::findPreviewSample(kitSurface().loadedKitName(), variant);
    auto& player = blockRenderer().preview;
    if (sample.data == nullptr)
    {
        // A missing recording still reaches the player, as null; an unreadable one returns below
        // without touching it.
        player.play(nullptr);
        return;
    }
    const auto reader = tavu::openPreview(sample);
    if (reader == nullptr)
        return;
    // A preview lasts a moment; a stream that claims more is cut, so nothing allocates what a header makes up.
    const int length =
        (int)juce::jmin<juce::int64>(reader->lengthInSamples, (juce::int64)(reader->sampleRate * maxPreviewSeconds));
    const int channels = (int)reader->numChannels;
    juce::AudioBuffer<float> recording(channels, length);
    if (! reader->read(&recording, 0, length, 0, true, true))
        return;

    // Without a valid output rate the recording's own is used, which makes the ratio 1.
    const double rate = getSampleRate();
    // Input samples per output sample: 96000 Hz played at 48000 Hz gives 2, so 1001 samples become
    // 501 after rounding up.
    const double ratio = reader->sampleRate / (rate > 0.0 ? rate : reader->sampleRate);
    const int outLength = (int)std::ceil(length / ratio);
    auto buffer = std::make_unique<Buffer>();
    for (int c = 0; c < 2; ++c)
    {
        auto& out = c == 0 ? buffer->left : buffer->right;
        out.assign((size_t)outLength, 0.0f);
        // A mono recording feeds both sides.
        const float* in = recording.getReadPointer(juce::jmin(c, channels - 1));
        // The interpolator keeps the last samples it saw, so each side starts with a fresh one.
        juce::LagrangeInterpolator interpolator;
        interpolator.process(ratio, in, out.data(), outLength, length, 0);
    }
    player.play(std::move(buffer));
}

bool TavuProcessor::isPreviewPlaying()
{
    return blockRenderer().preview.isPlaying();
}
