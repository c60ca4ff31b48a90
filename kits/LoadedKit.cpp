/*
 * Makes a kit's effect modules ahead of need: a full set is built without the lock and swapped for
 * the kit's old one under the mutex, and modules are then taken singly by type.
 */
#include "kits/LoadedKit.h"

#include "fx/Catalogue.h"

namespace halvek::drums
{
void prewarmEffects(LoadedKit& kit, int blockSize)
{
    std::map<std::string, std::vector<std::unique_ptr<fx::Module>>> made;
    const double rate = kit.engine->sampleRate();
    for (const auto& chain : kit.model->chains)
        for (const auto& effect : chain.modules)
        {
            const auto* info = fx::findModule(effect.type);
            if (info == nullptr || info->factory == nullptr)
                continue;
            auto module = info->factory();
            module->pendingReset = true;
            module->prepare(rate, blockSize);
            made[effect.type].push_back(std::move(module));
        }
    {
        const std::lock_guard<std::mutex> lock(kit.mutex);
        kit.prewarmed.swap(made);
    }
    // The previous modules are destroyed here, after the mutex is released.
}

std::unique_ptr<fx::Module> takePrewarmed(LoadedKit& kit, const std::string& type)
{
    // A held mutex gives null at once, the same answer as an empty list, so a null does not tell
    // the caller whether a module of the type is left.
    const std::unique_lock<std::mutex> lock(kit.mutex, std::try_to_lock);
    if (! lock.owns_lock())
        return nullptr;
    const auto found = kit.prewarmed.find(type);
    if (found == kit.prewarmed.end() || found->second.empty())
        return nullptr;
    auto module = std::move(found->second.back());
    found->second.pop_back();
    return module;
}
} // namespace halvek::drums
