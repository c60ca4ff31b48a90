/*
 * Builds a binary analysis blob by appending fields to one growing byte vector. The methods return
 * the writer itself, so a record is written as a chain of calls, and the order of the calls is the
 * layout. A header comes first and its count must match the entries that follow, as nothing here
 * checks it.
 */
#pragma once

#include "sampler/PieceFacts.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace halvek::fixtures
{
// Writes natural analysis blobs in the kit's layout, as the analysis tool does.
struct BlobWriter
{
    std::vector<uint8_t> bytes;

    // Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
    BlobWriter& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    BlobWriter& u64(uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // The float's bits are copied into an integer, so they take the same byte order as u32: 1.0f
    // is 0x3F800000, stored as 00 00 80 3F.
    BlobWriter& f32(float v)
    {
        uint32_t b;
        std::memcpy(&b, &v, 4);
        return u32(b);
    }
    BlobWriter& f64(double v)
    {
        uint64_t b;
        std::memcpy(&b, &v, 8);
        return u64(b);
    }
    BlobWriter& str(const std::string& s)
    {
        u32(static_cast<uint32_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    BlobWriter& header(uint32_t count, uint32_t version = 1)
    {
        for (const char c : {'H', 'N', 'A', 'T'})
            bytes.push_back(static_cast<uint8_t>(c));
        return u32(version).u32(count);
    }
    BlobWriter& decay(float level, std::vector<uint8_t> steps)
    {
        f32(level).u32(static_cast<uint32_t>(steps.size()));
        bytes.insert(bytes.end(), steps.begin(), steps.end());
        return *this;
    }
    // Makes up the takes from their index: take 0 has length 0.5 and flag 0, take 1 length 1.5 and
    // flag 1. The three decays hold 3, 1 and 0 steps, so an empty step list is covered too.
    BlobWriter& entry(const std::string& key, uint64_t fingerprint, double pitch, int takes)
    {
        str(key).u64(fingerprint).f64(pitch).u32(static_cast<uint32_t>(takes));
        for (int t = 0; t < takes; ++t)
        {
            f32(0.5f + (float)t);
            bytes.push_back(t % 2 ? 1 : 0);
            decay(1.0f, {0, 2, 4}).decay(0.5f, {1}).decay(0.25f, {});
        }
        return *this;
    }
    // A whole blob of the facts, version 1, as a kit carries it: readAnalysis gives the same facts back.
    BlobWriter& facts(const sampler::FactsMap& map)
    {
        header(static_cast<uint32_t>(map.size()));
        for (const auto& [key, piece] : map)
        {
            str(key).u64(piece.fingerprint).f64(piece.pitch).u32(static_cast<uint32_t>(piece.takes.size()));
            for (const auto& take : piece.takes)
            {
                f32(take.length);
                bytes.push_back(take.hasBand ? 1 : 0);
                // The order is low, high, band. The band is written even when hasBand is false, so
                // a take has the same fields either way.
                decay(take.low.level, take.low.steps).decay(take.high.level, take.high.steps);
                decay(take.band.level, take.band.steps);
            }
        }
        return *this;
    }
};
} // namespace halvek::fixtures
