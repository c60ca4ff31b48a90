/*
 * Builds a second SampleData over the audio of a shared one: the facts are copied, while the
 * channels are made as views of the shared channels.
 */
#include "sampler/SampleData.h"

namespace halvek::sampler
{
std::shared_ptr<SampleData> SampleData::viewOf(const std::shared_ptr<const SampleData>& shared)
{
    auto view = std::make_shared<SampleData>();
    view->sampleRate = shared->sampleRate;
    view->frames = shared->frames;
    view->name = shared->name;
    view->dataOffset = shared->dataOffset;
    view->channelCount = shared->channelCount;
    view->bitsPerSample = shared->bitsPerSample;
    view->isFloat = shared->isFloat;
    view->stampA = shared->stampA;
    view->stampB = shared->stampB;
    view->store = shared->store;
    view->entry = shared->entry;
    view->channels.reserve(shared->channels.size());
    for (const auto& c : shared->channels)
        view->channels.push_back(StoredAudio::viewOf(c));
    // The view's channels point into the shared sample, which without this pointer could be freed
    // under them.
    view->source = shared;
    return view;
}
} // namespace halvek::sampler
