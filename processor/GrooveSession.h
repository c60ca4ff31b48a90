#pragma once

#include "kits/DrumMap.h"
#include "library/Groove.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace halvek
{
class DiagLog;
class MessageCenter;
} // namespace halvek

namespace halvek::drums
{
class BlockRenderer;
class KitHost;
class KitSurface;
class PluginState;

// The groove session: the "groove" field turned into a groove for the render path, the session's own copy of the
// groove file ("grooveData"), the links into the user's groove folder, the groove-play switch and the tempo.
// Thread contract: message thread. The render path takes the published groove and the tempo through the block
// renderer's atomics; a replaced groove is freed only once the render path has let go of it. tempoMirror from any
// thread.
class GrooveSession
{
public:
    // The parts the groove session works with; all outlive it.
    struct Parts
    {
        PluginState& state;
        KitHost& kitHost;
        KitSurface& surface;
        BlockRenderer& renderer;
        juce::AudioParameterBool& play; // the host's groove-play switch
        MessageCenter& messages;
        DiagLog& log;
        std::string mapName = "GM"; // the drum map the product's grooves are written in
    };

    // `mappedRows`: the applied map's entries against the live kit; the groove's notes play where they put them.
    GrooveSession(Parts parts, std::function<std::vector<NoteEntry>()> mappedRows);
    ~GrooveSession();

    GrooveSession(const GrooveSession&) = delete;
    GrooveSession& operator=(const GrooveSession&) = delete;

    // Loads the groove of the "groove" field against the live kit and the map in effect, and hands it to the
    // render path; reports a groove that cannot be loaded. The session's copy of the file plays where the file is
    // gone or differs, unless fileFirst; a file read successfully becomes the new copy.
    void loadGroove(bool fileFirst = false);
    // The user picked a groove; picking the loaded one again reads its file again when it is there.
    void chooseGroove(const juce::String& id);
    // The bytes of the session's copy ("grooveData") when it belongs to the "groove" field's id and decodes to at
    // most maxGrooveBytes; empty otherwise.
    juce::MemoryBlock savedGrooveBytes() const;
    const Groove* currentGroove() const;
    // Writes the groove of an id into folder under its file's name, translated to the live kit and the map in
    // effect and at the speed of the "Groove Speed" choice index, for dragging into a host. The session's copy
    // stands in for the loaded groove's missing file. The written file, or none when nothing could be written.
    juce::File grooveMidiFile(const std::string& id, int speedIndex, const juce::File& folder);

    // The "grooveLinks" setting handed to the kit surface's groove list.
    void applyGrooveLinks();
    void linkGrooveFile(const juce::File& file, const juce::String& name);
    void unlinkGrooveFile(const juce::File& file);

    // The groove-play switch; a change reaches the host.
    void setPlay(bool on);
    void startGroove() { setPlay(true); }
    void setTempo(float bpm);
    // "tempo" changed: the render path and the mirror follow.
    void followTempo(float bpm);
    float tempoMirror() const { return tempo.load(); }

    // Tick steps, in the order the processor's tick runs them ------------------------------------------------------
    // Frees the grooves the render path has let go of.
    void releaseRetiredGrooves();
    // Play without a groove to play switches off once no kit loads; the kit page hears of it.
    void stopWithoutGroove(bool kitLoading);

private:
    PluginState& state;
    KitHost& kitHost;
    KitSurface& surface;
    BlockRenderer& renderer;
    juce::AudioParameterBool& play;
    MessageCenter& messages;
    DiagLog& diagLog;
    const std::string mapName;
    std::function<std::vector<NoteEntry>()> mappedRows;

    std::atomic<float> tempo{120.0f};
};
} // namespace halvek::drums
