#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvek::sampler
{
// How one band of a take decays: steps[0] the early peak, steps[1 + i] the mean
// power around time t_i; a step s < 255 is level x 10^(-s x 0.5 / 10), 255 no power.
struct BandDecay
{
    float level = 0.0f; // power
    std::vector<uint8_t> steps;
};

struct TakeFacts
{
    float length = 0.0f; // seconds
    bool hasBand = false;
    BandDecay low, high, band; // band only meaningful when hasBand
};

// A kit's stored analysis of one piece variant; used only while its fingerprint
// equals the fingerprint of the piece's current layout.
struct PieceFacts
{
    uint64_t fingerprint = 0;
    double pitch = 0.0; // Hz, 0 when the piece has none
    std::vector<TakeFacts> takes;
};

using FactsMap = std::map<std::string, PieceFacts>;

// Byte cursor over an analysis blob. Every read that finds too few bytes, or a
// length above its limit, clears ok and yields zero or empty; once ok is clear
// every later read yields zero or empty too. Nothing is allocated before its
// size has been checked against the bytes that remain.
class FactsReader
{
public:
    static constexpr uint32_t maxString = 65536;
    static constexpr uint32_t maxBytes = 16777216;
    // A take's frame count must fit 32 bits even at 768 kHz.
    static constexpr float maxTakeSeconds = 2700.0f;

    FactsReader(const uint8_t* bytes, std::size_t count, std::size_t start = 0) : data(bytes), size(count), pos(start)
    {
    }

    uint8_t readByte();
    uint32_t readU32();
    uint64_t readU64();
    float readFloat();
    double readDouble();
    std::string readString();
    std::vector<uint8_t> readByteList();

    // The body after the version: entry count, then the entries. A later entry
    // with the same key replaces an earlier one; reading stops at the first
    // failed read.
    FactsMap readFacts();

    bool ok = true;
    std::size_t position() const { return pos; }

private:
    bool take(std::size_t n);
    BandDecay readDecay();

    const uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

// The map of a whole "HNAT" blob, or nothing when any part of it is wrong
// (magic, version 1, a short read, an oversize length, bytes left over).
std::optional<FactsMap> readAnalysis(const std::vector<uint8_t>& bytes);
std::optional<FactsMap> readAnalysis(const uint8_t* bytes, std::size_t count);

// Analysis key of a piece variant: piece id, "/", variant id ("-" for a
// variant index out of range).
std::string pieceKey(std::string_view pieceId, std::string_view variantId);

// The ten measuring times of a take of the given length (seconds).
std::array<double, 10> decaySteps(double lengthSeconds);

// Encodes a band's decay from its running energy (running[0] = 0,
// running[i + 1] = running[i] + power of frame i) at the ten times.
BandDecay encodeDecay(const std::vector<double>& running, const std::array<double, 10>& times, double rateHz);

// Energy per hop of a decoded band decay, count bins of hopFrames each.
std::vector<double> binCurve(const BandDecay& decay, const std::array<double, 10>& times, int32_t hopFrames,
                             double rateHz, int32_t count);

// Layout fingerprint of a piece variant: 64-bit FNV-1a from a seed shared with
// the tool that writes analysis blobs. Feed it, in order, the piece type, each
// stem, then each layer of the variant followed by its robins and their files.
class FactsFingerprint
{
public:
    static constexpr uint64_t seed = 0xf15eee8fda36b811ull;
    static constexpr uint64_t prime = 0x100000001b3ull;

    void pieceType(int32_t type) { u32(static_cast<uint32_t>(type)); }
    void stem(std::string_view busId, bool stereo, bool far);
    void layer(uint64_t robinCount, float pitchSemitones);
    void robin(float pitchCents) { f32(pitchCents); }
    void file(std::string_view path);

    uint64_t value() const { return hash; }

private:
    void bytes(const void* p, std::size_t n);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void f32(float v);

    uint64_t hash = seed;
};
} // namespace halvek::sampler
