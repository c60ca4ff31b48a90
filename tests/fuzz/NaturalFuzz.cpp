// The natural analysis blob of a kit: its pieces' facts, as a kit load reads them.
#include "FuzzInput.h"
#include "sampler/PieceFacts.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    halvek::fuzz::report(halvek::sampler::readAnalysis(data, size) ? "read" : "not a natural analysis blob");
    return 0;
}
