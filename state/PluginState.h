/*
 * Declares the instrument's values as one table: each Field hands the store its key, default and
 * traits while a PluginState is constructed. The traits decide where a value lives: app values in
 * the application configuration tree, slot values in the tree of the slot in use, and global ones
 * in a tree that both slots share. The marks chained after them add a value to presets, undo or
 * tag resets, or have its text checked as JSON. Reads and writes go through the State base, which
 * is built before the first field and destroyed after the last.
 */
#pragma once

#include "state/Field.h"

namespace halvek::drums
{

// Every setting and session value of the instrument, declared in the order in which the store refreshes
// fields (and so runs their change callbacks). Message thread in practice; see Field for the thread rules.
class PluginState : public State
{
public:
    // Passed to the State constructor and reported by schemaVersion().
    static constexpr int sessionSchema = 6;
    // Two A/B slots, numbered 0 and 1. Slot 1 holds no values of its own until it is first
    // selected or copied to.
    static constexpr int slotTotal = 2;

    // Passes snapshot mode 0 to State, so each slot keeps its own undo history and selecting a
    // slot is not recorded as an undo step.
    explicit PluginState(const juce::String& stateTypeName);
    ~PluginState() override;

    // The string is the property name in the stored trees. Renaming it makes values saved under
    // the old name read as the default, unless a migration moves them.
    Field<juce::String> kitName{*this, "kitName", juce::String(), Traits::slot().preset().undo()};
    Field<juce::String> kitPath{*this, "kitPath", juce::String(), Traits::slot().preset().undo()};
    // Shared by both slots although it is part of presets. The kit tag means resetTagged(kitTag)
    // puts it back to its default.
    Field<juce::String> variants{*this, "variants", juce::String(), Traits::global().preset().tagged(kitTag)};
    // The json mark is a condition on reading: when the JSON reader refuses this text, readSession
    // turns down the whole session, not just this field.
    Field<juce::String> inserts{*this, "inserts", juce::String(), Traits::slot().preset().undo().json()};
    Field<juce::String> skinSettings{*this, "skinSettings", juce::String(), Traits::global()};
    Field<juce::String> embeddedAssets{*this, "embeddedAssets", juce::String(), Traits::global().preset().json()};
    Field<juce::String> tweaks{*this, "tweaks", juce::String(), Traits::slot().preset().undo().tagged(kitTag).json()};
    // Undoable but without the preset mark, so applying a preset or the Preset factory defaults
    // leaves it as it is.
    Field<juce::String> curves{*this, "curves", juce::String(), Traits::slot().undo().json()};
    Field<juce::String> mix{*this, "mix", juce::String(), Traits::slot().preset().undo().tagged(kitTag).json()};
    // Has the same traits as mix, so presets, undo, kit resets and the JSON check treat both
    // alike.
    Field<juce::String> mixLegacy{*this, "mixLegacy", juce::String(),
                                  Traits::slot().preset().undo().tagged(kitTag).json()};
    // With neither preset nor undo mark, this stays out of presets and goes back to its default
    // only with the Session factory defaults.
    Field<juce::String> solo{*this, "solo", juce::String(), Traits::global()};
    Field<juce::String> outputs{*this, "outputs", juce::String(), Traits::global()};
    Field<juce::String> otherMixes{*this, "otherMixes", juce::String(), Traits::global().json()};
    Field<juce::String> automation{*this, "automation", juce::String(), Traits::slot().undo()};
    // Resets with the kit like mix, but without the json mark, so its text is not checked when a
    // session is read.
    Field<juce::String> userSamples{*this, "userSamples", juce::String(),
                                    Traits::slot().preset().undo().tagged(kitTag)};
    Field<juce::String> groove{*this, "groove", juce::String(), Traits::slot().undo()};
    // Per slot like groove, but without the undo mark that groove has.
    Field<juce::String> grooveData{*this, "grooveData", juce::String(), Traits::slot()};
    Field<juce::String> lane{*this, "lane", juce::String(), Traits::slot().preset().undo()};
    // App scope keeps the tempo out of sessions and out of both kinds of factory reset. The
    // default of 120 lies inside the range 30 to 300 passed with it.
    Field<float> tempo{*this, "tempo", 120.0f, Traits::app(), std::nullopt, Field<float>::Range{30.0f, 300.0f}};
    Field<juce::String> noteMap{*this, "noteMap", juce::String(), Traits::global()};
    Field<juce::String> mapName{*this, "mapName", juce::String("Tavu Drums"), Traits::global()};
    Field<bool> mapUser{*this, "mapUser", false, Traits::global()};
    Field<int> hihatCC{*this, "hihatCC", 4, Traits::global()};
    Field<bool> invertCC{*this, "invertCC", false, Traits::global()};
    // The app-scoped fields from here to defaultInvertCC repeat session values declared above,
    // with the same defaults. They belong to the configuration file, so resetting a session does
    // not touch them.
    Field<juce::String> defaultNoteMap{*this, "defaultNoteMap", juce::String(), Traits::app()};
    Field<juce::String> defaultOutputs{*this, "defaultOutputs", juce::String(), Traits::app()};
    Field<juce::String> defaultMapName{*this, "defaultMapName", juce::String("Tavu Drums"), Traits::app()};
    Field<bool> defaultMapUser{*this, "defaultMapUser", false, Traits::app()};
    Field<int> defaultHihatCC{*this, "defaultHihatCC", 4, Traits::app()};
    Field<bool> defaultInvertCC{*this, "defaultInvertCC", false, Traits::app()};
    Field<juce::String> libraryFolder{*this, "libraryFolder", juce::String(), Traits::app()};
    Field<bool> welcomeVideo{*this, "welcomeVideo", true, Traits::app()};
    Field<juce::String> welcomeVideoDay{*this, "welcomeVideoDay", juce::String(), Traits::app()};
    Field<juce::String> updatesSeen{*this, "updatesSeen", juce::String(), Traits::app()};
    Field<juce::String> updatesMenuSeen{*this, "updatesMenuSeen", juce::String(), Traits::app()};
    Field<juce::String> kitFolders{*this, "kitFolders", juce::String(), Traits::app()};
    // The kit folders of older versions were taken over once; the folders in "kitFolders" are the user's since.
    Field<bool> kitFoldersScanned{*this, "kitFoldersScanned", false, Traits::app()};
    Field<juce::String> grooveLinks{*this, "grooveLinks", juce::String(), Traits::app()};
    Field<bool> grooveAddsCopies{*this, "grooveAddsCopies", false, Traits::app()};
    Field<juce::String> kitFiles{*this, "kitFiles", juce::String(), Traits::app()};
    Field<juce::String> kitContent{*this, "kitContent", juce::String(), Traits::app()};
    Field<juce::String> downloadFolder{*this, "downloadFolder", juce::String(), Traits::app()};
    Field<juce::String> sampleFolders{*this, "sampleFolders", juce::String(), Traits::app()};
    Field<juce::String> sampleLocations{*this, "sampleLocations", juce::String(), Traits::app()};
    Field<bool> authoring{*this, "authoring", false, Traits::app()};
    // The default is a loopback address, so it refers to a service on the same computer.
    Field<juce::String> authoringService{*this, "authoringService", juce::String("http://127.0.0.1:8765"),
                                         Traits::app()};
    Field<juce::String> authoringCommand{*this, "authoringCommand", juce::String(), Traits::app()};
    Field<juce::String> lastKit{*this, "lastKit", juce::String(), Traits::app()};
    Field<juce::String> firstOpen{*this, "firstOpen", juce::String(), Traits::app()};
    // Starts at 0 while defaultSkinScale starts at 1, so the two starting values are not
    // interchangeable.
    Field<float> skinScale{*this, "skinScale", 0.0f, Traits::global()};
    Field<float> defaultSkinScale{*this, "defaultSkinScale", 1.0f, Traits::app()};
    Field<bool> collapsed{*this, "collapsed", false, Traits::global()};
    Field<bool> laneOpen{*this, "laneOpen", false, Traits::global()};
    Field<bool> keyLights{*this, "keyLights", true, Traits::app()};
    Field<bool> showValues{*this, "showValues", true, Traits::app()};
    Field<bool> soloLatch{*this, "soloLatch", false, Traits::app()};
    Field<bool> keyIcons{*this, "keyIcons", false, Traits::app()};
    Field<int> keysZoom{*this, "keysZoom", 0, Traits::app()};
    Field<bool> keysOpen{*this, "keysOpen", false, Traits::global()};
    Field<juce::String> skinVars{*this, "skinVars", juce::String(), Traits::global()};
    Field<juce::String> kitPages{*this, "kitPages", juce::String(), Traits::global()};
    Field<juce::String> kitVars{*this, "kitVars", juce::String(), Traits::global()};
    Field<int> defaultPreloadFrames{*this, "defaultPreloadFrames", 32768, Traits::app()};
    Field<bool> defaultBothKits{*this, "defaultBothKits", true, Traits::app()};
    // This limit and the two qualities below start at 2, 2 and 3, the same as their app-scoped
    // counterparts further down. Changing one side alone makes them differ.
    Field<int> voiceLimit{*this, "voiceLimit", 2, Traits::global()};
    Field<int> playQuality{*this, "playQuality", 2, Traits::global()};
    Field<int> bounceQuality{*this, "bounceQuality", 3, Traits::global()};
    Field<int> defaultPreload{*this, "defaultPreload", 1, Traits::app()};
    Field<int> defaultVoiceLimit{*this, "defaultVoiceLimit", 2, Traits::app()};
    Field<int> defaultPlayQuality{*this, "defaultPlayQuality", 2, Traits::app()};
    Field<int> defaultBounceQuality{*this, "defaultBounceQuality", 3, Traits::app()};
    Field<juce::String> newsSeen{*this, "newsSeen", juce::String(), Traits::app()};
    // Declared last and therefore refreshed last. A new field whose change callback reads other
    // fields' refreshed values has to stand after those fields.
    Field<bool> stopOnMiss{*this, "stopOnMiss", false, Traits::app()};
};

} // namespace halvek::drums
