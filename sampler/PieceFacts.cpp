/*
 * Reads stored analysis results, converts between energy curves and a compact decay form, and
 * hashes descriptions of stems, layers and files. The first failed read of a FactsReader clears ok
 * and later reads then give zero or empty values, so a caller can read several fields and test ok
 * once. encodeDecay reduces a curve to a level and eleven byte steps, and binCurve expands these
 * again over the same ten times. FactsFingerprint folds everything into one running hash, so the
 * order of its calls is part of the result.
 */
#include "sampler/PieceFacts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace halvek::sampler
{
bool FactsReader::take(std::size_t n)
{
    // Subtracting avoids the wrap that pos + n could have for a huge n; it relies on pos never
    // being past size.
    if (! ok || size - pos < n)
    {
        ok = false;
        return false;
    }
    return true;
}

uint8_t FactsReader::readByte()
{
    if (! take(1))
        return 0;
    return data[pos++];
}

uint32_t FactsReader::readU32()
{
    if (! take(4))
        return 0;
    // Lowest byte first, whatever the machine's own order: the bytes 1, 2, 0, 0 give 513.
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | data[pos + static_cast<std::size_t>(i)];
    pos += 4;
    return v;
}

uint64_t FactsReader::readU64()
{
    if (! take(8))
        return 0;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | data[pos + static_cast<std::size_t>(i)];
    pos += 8;
    return v;
}

float FactsReader::readFloat()
{
    const uint32_t bits = readU32();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

double FactsReader::readDouble()
{
    const uint64_t bits = readU64();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::string FactsReader::readString()
{
    const uint32_t n = readU32();
    if (! ok)
        return {};
    if (n > maxString || ! take(n))
    {
        ok = false;
        return {};
    }
    std::string s(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    return s;
}

std::vector<uint8_t> FactsReader::readByteList()
{
    const uint32_t n = readU32();
    if (! ok)
        return {};
    if (n > maxBytes || ! take(n))
    {
        ok = false;
        return {};
    }
    std::vector<uint8_t> v(data + pos, data + pos + n);
    pos += n;
    return v;
}

BandDecay FactsReader::readDecay()
{
    BandDecay d;
    d.level = readFloat();
    d.steps = readByteList();
    return d;
}

FactsMap FactsReader::readFacts()
{
    FactsMap map;
    const uint32_t count = readU32();
    // count comes from the data, but the loop stops at the first failed read, so an oversized
    // count cannot run on past the end.
    for (uint32_t e = 0; e < count && ok; ++e)
    {
        std::string key = readString();
        PieceFacts facts;
        facts.fingerprint = readU64();
        facts.pitch = readDouble();
        const uint32_t takes = readU32();
        for (uint32_t t = 0; t < takes && ok; ++t)
        {
            TakeFacts take;
            // The range test below is negated as a whole so that a NaN length fails too.
            take.length = readFloat();
            // A damaged length would size the decay tables without bound.
            if (! (take.length >= 0.0f && take.length <= maxTakeSeconds))
                ok = false;
            take.hasBand = readByte() != 0;
            take.low = readDecay();
            take.high = readDecay();
            take.band = readDecay();
            if (ok)
                facts.takes.push_back(std::move(take));
        }
        // Only a piece read whole is stored; when a key comes twice, the later one replaces the
        // earlier.
        if (ok)
            map[std::move(key)] = std::move(facts);
    }
    return map;
}

std::optional<FactsMap> readAnalysis(const uint8_t* bytes, std::size_t count)
{
    if (count < 8 || std::memcmp(bytes, "HNAT", 4) != 0)
        return std::nullopt;
    FactsReader version(bytes, count, 4);
    if (version.readU32() != 1)
        return std::nullopt;
    FactsReader body(bytes, count, 8);
    auto map = body.readFacts();
    // Bytes left over after the last piece reject the data just as a short body does, and no
    // partial map is returned.
    if (! body.ok || body.position() != count)
        return std::nullopt;
    return map;
}

std::optional<FactsMap> readAnalysis(const std::vector<uint8_t>& bytes)
{
    return readAnalysis(bytes.data(), bytes.size());
}

std::string pieceKey(std::string_view pieceId, std::string_view variantId)
{
    std::string key;
    key.reserve(pieceId.size() + 1 + variantId.size());
    key.append(pieceId).append("/").append(variantId);
    return key;
}

// The times grow by equal ratios from 0.01 s to length: 5.12 s gives a ratio of 2, so 0.01, 0.02,
// 0.04 and on to 5.12. A length of 0.01 s or less is divided into ten equal steps instead, since
// the ratio would no longer rise.
std::array<double, 10> decaySteps(double length)
{
    std::array<double, 10> t{};
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = length > 0.01 ? 0.01 * std::pow(length / 0.01, double(i) / 9.0) : double(i + 1) * length / 10.0;
    return t;
}

// e is a running sum of energy with one entry more than there are samples, so the mean power of a
// span is the difference of its ends over its length. Slot 0 of p takes the early peak, slots 1 to
// 10 the power around each time.
BandDecay encodeDecay(const std::vector<double>& e, const std::array<double, 10>& times, double rate)
{
    const int64_t n = e.empty() ? 0 : static_cast<int64_t>(e.size()) - 1;
    const auto at = [&](int64_t i) { return e.empty() ? 0.0 : e[static_cast<std::size_t>(i)]; };
    std::array<double, 11> p{};
    for (std::size_t i = 0; i < times.size(); ++i)
    {
        // The span runs from 0.75 to 1.25 times the measuring time: samples 360 to 600 for 0.01 s
        // at 48000 Hz. One lying wholly past the end of e is clamped to nothing and counts as 0.
        const auto lo = std::clamp<int64_t>(static_cast<int64_t>(std::floor(0.75 * times[i] * rate)), 0, n);
        const auto hi = std::clamp<int64_t>(
            std::max<int64_t>(lo + 1, static_cast<int64_t>(std::ceil(1.25 * times[i] * rate))), 0, n);
        p[i + 1] = lo < hi ? std::max(0.0, (at(hi) - at(lo)) / double(hi - lo)) : 0.0;
    }
    // The early peak: the loudest 2 ms window up to the first measuring time.
    const int64_t w = std::max<int64_t>(1, std::lround(0.002 * rate));
    // At least w, so that one full window is tried even when the first time is shorter than 2 ms.
    // If e is shorter still, p[1] stands.
    const int64_t c = std::max(w, std::min<int64_t>(n, std::lround(times[0] * rate)));
    p[0] = p[1];
    for (int64_t j = w; j <= c && j <= n; ++j)
        p[0] = std::max(p[0], (at(j) - at(j - w)) / double(w));

    BandDecay d;
    double level = 0.0;
    for (const double v : p)
        level = std::max(level, v);
    d.level = static_cast<float>(level);
    d.steps.assign(11, 255);
    if (level > 0.0)
        for (std::size_t i = 0; i < p.size(); ++i)
            if (p[i] > 0.0)
            {
                // Half-decibel steps below the loudest slot: a tenth of the level is 10 dB down
                // and gives 20. The largest step stored is 254, which keeps 255 for slots that are
                // silent or at least 127.25 dB down.
                const double s = -20.0 * std::log10(p[i] / level);
                if (s < 254.5)
                    d.steps[i] = static_cast<uint8_t>(std::lround(std::max(s, 0.0)));
            }
    return d;
}

// Gives the energy in each bin of hop samples, judged at the middle of the bin. Before the first
// time the early peak holds, and from the last time on the last step does.
std::vector<double> binCurve(const BandDecay& decay, const std::array<double, 10>& t, int32_t hop, double rate,
                             int32_t count)
{
    const auto dbOf = [&](std::size_t i)
    {
        if (decay.level <= 0.0f || i >= decay.steps.size() || decay.steps[i] == 255)
            return -140.0;
        // A level of 0.01 is -20 dB, and a step of 20 takes off 10 dB more, giving -30 dB.
        return std::max(-140.0, 10.0 * std::log10(double(decay.level)) - 0.5 * decay.steps[i]);
    };
    std::vector<double> bins(static_cast<std::size_t>(std::max(count, 0)));
    for (std::size_t k = 0; k < bins.size(); ++k)
    {
        const double time = (double(k) + 0.5) * hop / rate;
        std::size_t j = 0;
        for (std::size_t i = 1; i < 10; ++i)
            if (t[i] <= time)
                ++j;
        double g;
        if (time < t[0])
        {
            g = dbOf(0);
        }
        else
        {
            g = dbOf(j + 1);
            if (j < 9 && t[j + 1] > t[j])
            {
                const double f = std::clamp((time - t[j]) / (t[j + 1] - t[j]), 0.0, 1.0);
                // A silent slot takes part as -140 dB, so half way to it from -30 dB the curve
                // stands at -85 dB.
                g = f * dbOf(j + 2) + (1.0 - f) * g;
            }
        }
        // Multiplying by hop turns mean power into energy; the floor becomes an exact 0.
        bins[k] = g <= -140.0 ? 0.0 : std::pow(10.0, g / 10.0) * hop;
    }
    return bins;
}

void FactsFingerprint::bytes(const void* p, std::size_t n)
{
    const auto* b = static_cast<const uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i)
    {
        // Xor comes before the multiplication, as in FNV-1a; swapping them would give other hashes
        // than those already stored.
        hash ^= b[i];
        hash *= prime;
    }
}

void FactsFingerprint::u32(uint32_t v)
{
    // Shifting the bytes out lowest first keeps the hash equal on machines of either byte order.
    uint8_t b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
    bytes(b, 4);
}

void FactsFingerprint::u64(uint64_t v)
{
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = static_cast<uint8_t>(v >> (8 * i));
    bytes(b, 8);
}

void FactsFingerprint::f32(float v)
{
    // The bit pattern is hashed, so 0.0 and -0.0 count as different.
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    u32(bits);
}

void FactsFingerprint::stem(std::string_view busId, bool stereo, bool far)
{
    bytes(busId.data(), busId.size());
    const uint8_t s = stereo ? 1 : 0;
    bytes(&s, 1);
    u32(far ? 1u : 0u);
}

void FactsFingerprint::layer(uint64_t robinCount, float pitchSemitones)
{
    u64(robinCount);
    f32(pitchSemitones);
}

void FactsFingerprint::file(std::string_view path)
{
    bytes(path.data(), path.size());
    // The bar ends each path; without it the files a and bc would hash like ab and c.
    const uint8_t bar = '|';
    bytes(&bar, 1);
}
} // namespace halvek::sampler
