#pragma once

#include "platform/Utf8.h"

#include <juce_core/juce_core.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The entry point of every target, called by libFuzzer once per input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// What the fuzz targets share: the input as text, and files written the way the product finds them on disk.
// Each target runs single-threaded in a process of its own.
namespace halvek::fuzz
{
inline std::string text(const std::uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// With TAVU_FUZZ_REPORT set, the reader's verdict on the input goes to the error output: its error message, or
// that it was read. Off while fuzzing, where it would only slow the run down.
inline void report(std::string_view verdict)
{
    static const bool on = std::getenv("TAVU_FUZZ_REPORT") != nullptr;
    if (on)
        std::fprintf(stderr, "reader: %.*s\n", (int)verdict.size(), verdict.data());
}

// The bytes as the framework's text, or nothing when they are no valid UTF-8: the program's texts reach the
// readers of insert chains and mixes as state fields, which the session and preset readers fill with checked text.
inline std::optional<juce::String> checkedText(std::string_view bytes)
{
    return platform::utf8Text(bytes);
}

// A folder of this process's own under TMPDIR, removed when the process ends (the path is never destroyed, so
// that the removal at exit can still read it).
inline const std::filesystem::path& scratchFolder()
{
    static const auto* folder = []
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/tavu-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        auto* made = new std::filesystem::path(pattern);
        std::atexit(
            []
            {
                std::error_code ignored;
                std::filesystem::remove_all(scratchFolder(), ignored);
            });
        return made;
    }();
    return *folder;
}

// Writes the bytes to the named file of the scratch folder (replacing what it held) and gives its path.
inline std::string scratchFile(std::string_view name, std::string_view bytes)
{
    const auto path = (scratchFolder() / name).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    if (! bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
        std::abort();
    std::fclose(file);
    return path;
}

// The input cut at its first zero byte: what comes before it and what follows it.
inline std::pair<std::string_view, std::string_view> twoParts(const std::uint8_t* data, std::size_t size)
{
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const auto cut = all.find('\0');
    if (cut == std::string_view::npos)
        return {all, {}};
    return {all.substr(0, cut), all.substr(cut + 1)};
}
} // namespace halvek::fuzz
