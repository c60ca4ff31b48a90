// A Standard MIDI File as groove loading reads it: every event, and the notes alone.
#include "FuzzInput.h"
#include "library/MidiFileReader.h"

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto bytes = fuzz::text(data, size);
    std::string reason;
    fuzz::report(drums::parseMidiFile(bytes, &reason).ok ? "read" : reason);
    drums::parseMidiNotes(bytes, &reason);
    return 0;
}
