// Parsing a kit description of many pieces: the guarded reader (one pass, the nesting counted by its own document
// builder) beside the parser with a depth callback it replaced, which rescans the parent array after every value
// it finishes. Both read the same text in the same run; their times' ratio is the gain. The reader's refusal of a
// million-piece kit is timed as a kit load meets it.
#include "kits/KitDocument.h"
#include "kits/KitReader.h"
#include "platform/JsonGuard.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace
{
using json = nlohmann::json;

// A kit description of that many pieces of the smallest form, about 33 bytes each.
std::string tinyPieces(int pieces)
{
    std::string text = R"({"format": "halvek-kit", "version": 1, "name": "Tiny", "samples": "", "pieces": [)";
    for (int p = 0; p < pieces; ++p)
        text += (p == 0 ? "" : ",") + std::string(R"({"id":"piece)") + std::to_string(p) + R"(","stems":[]})";
    return text + R"(], "triggers": [], "mappings": [], "rules": {}})";
}

void withDepthCallback(benchmark::State& state)
{
    const auto text = tinyPieces((int)state.range(0));
    const json::parser_callback_t limitDepth = [](int depth, json::parse_event_t event, json&)
    {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= halvek::platform::maxJsonDepth)
            throw std::runtime_error("too deep");
        return true;
    };
    for (auto _ : state)
        benchmark::DoNotOptimize(json::parse(text, limitDepth, true, false));
    state.SetBytesProcessed((std::int64_t)state.iterations() * (std::int64_t)text.size());
}
BENCHMARK(withDepthCallback)->Arg(10000)->Arg(30000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void guardedReader(benchmark::State& state)
{
    const auto text = tinyPieces((int)state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(halvek::platform::readJsonDocument(text));
    state.SetBytesProcessed((std::int64_t)state.iterations() * (std::int64_t)text.size());
}
BENCHMARK(guardedReader)->Arg(10000)->Arg(30000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Reading the description file, parsing it and refusing it for its piece count.
void millionPieceKitRefused(benchmark::State& state)
{
    const auto path = (std::filesystem::temp_directory_path() / "tavu-bench-million-pieces.json").string();
    std::ofstream(path, std::ios::binary) << tinyPieces(1000000);
    for (auto _ : state)
    {
        try
        {
            halvek::drums::readKit(path);
            state.SkipWithError("a kit of a million pieces was read");
        }
        catch (const std::exception&)
        {
        }
    }
    std::remove(path.c_str());
}
BENCHMARK(millionPieceKitRefused)->Unit(benchmark::kMillisecond);
} // namespace
