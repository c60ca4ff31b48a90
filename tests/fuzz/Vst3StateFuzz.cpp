// A VST3 host's saved component state, handed to the plug-in as a host restoring a project does: through the
// framework's VST3 wrapper (the patched copy the plug-in is built from), its factory and component, into the
// product's processor. The wrapper reads its own trailer from the end of the bytes before the plug-in sees them.
#include "FuzzInput.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory();
extern "C" bool ModuleEntry(void*);
extern "C" bool ModuleExit();

using namespace Steinberg;

namespace
{
// The bytes as a host's memory stream: readable, seekable and sized, as the hosts the wrapper reads fastest are.
// Lives on the fuzzer's stack; counting references is only asked of it.
class BlobStream final : public IBStream, public ISizeableStream
{
public:
    BlobStream(const std::uint8_t* d, std::size_t n) : data(d), size((int64)n) {}

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, IBStream::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid))
            *obj = static_cast<IBStream*>(this);
        else if (FUnknownPrivate::iidEqual(iid, ISizeableStream::iid))
            *obj = static_cast<ISizeableStream*>(this);
        else
        {
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override { return --references; }

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = numBytes <= 0 ? 0 : (int32)std::min<int64>(numBytes, size - position);
        if (n > 0)
            std::memcpy(buffer, data + position, (std::size_t)n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        return kResultOk;
    }
    tresult PLUGIN_API write(void*, int32, int32* numBytesWritten) override
    {
        if (numBytesWritten != nullptr)
            *numBytesWritten = 0;
        return kResultFalse;
    }
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : size;
        if (pos < -base || base + pos > size)
            return kResultFalse;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultTrue;
    }
    tresult PLUGIN_API tell(int64* pos) override
    {
        if (pos == nullptr)
            return kInvalidArgument;
        *pos = position;
        return kResultTrue;
    }
    tresult PLUGIN_API getStreamSize(int64& streamSize) override
    {
        streamSize = size;
        return kResultOk;
    }
    tresult PLUGIN_API setStreamSize(int64) override { return kResultFalse; }

private:
    const std::uint8_t* data;
    int64 size;
    int64 position = 0;
    uint32 references = 1;
};

// The wrapper's component, made once as a host makes it: module entry, factory, the audio effect class.
struct Plugin
{
    Plugin()
    {
        // The product's folders in the target's scratch folder, not in the home of whoever runs it.
        const auto home = halvek::fuzz::scratchFolder().string();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            ::setenv(name, (std::strcmp(name, "HOME") == 0 ? home : home + "/" + name).c_str(), 1);
        if (! ModuleEntry(nullptr) || (factory = GetPluginFactory()) == nullptr)
            std::abort();
        for (int32 i = 0; i < factory->countClasses() && component == nullptr; ++i)
        {
            PClassInfo info{};
            if (factory->getClassInfo(i, &info) == kResultOk && std::strcmp(info.category, kVstAudioEffectClass) == 0)
                factory->createInstance(info.cid, Vst::IComponent::iid, reinterpret_cast<void**>(&component));
        }
        if (component == nullptr || component->initialize(nullptr) != kResultOk)
            std::abort();
    }
    ~Plugin()
    {
        component->terminate();
        component->release();
        factory->release();
        ModuleExit();
    }

    IPluginFactory* factory = nullptr;
    Vst::IComponent* component = nullptr;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Plugin plugin;
    BlobStream stream(data, size);
    const auto result = plugin.component->setState(&stream);
    halvek::fuzz::report(result == kResultTrue ? "handed over" : "not read");
    return 0;
}
