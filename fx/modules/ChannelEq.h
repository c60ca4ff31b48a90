#pragma once

#include "fx/Module.h"
#include "fx/ParameterValues.h"
#include "fx/eq/MatchedBand.h"
#include "fx/eq/SvfBand.h"

#include <array>
#include <cstdint>

namespace halvek::fx
{
// A console channel equaliser: 18 dB/oct high-pass, 12 dB/oct low-pass, a low
// band (shelf or bell), two parametric mids and a high band (shelf or bell,
// the shelf shaped by a second shelf far above it). Every knob reading goes
// through measured curves to the band's working frequency, gain and Q.
// "Analog" adds small fixed left/right differences and a soft clip above full
// scale. Setters from any thread; everything else on the audio thread.
class ChannelEq final : public Module
{
public:
    static constexpr int parameterCount = 17;

    // What one band is set to for a set of knob readings.
    struct BandSetting
    {
        int type;
        double frequency; // Hz
        double gain;      // dB
        double q;
    };

    // The translation of the knob readings into band settings.
    struct Plan
    {
        bool analog;
        BandSetting highPass;
        bool highPassOn;
        BandSetting lowPass, low, lowMid, highMid, high, secondShelf;
    };

    static Plan plan(const std::array<float, parameterCount>& knobs);

    ChannelEq();

    void setParameter(int index, float value) override;
    void prepare(double rate, int maxBlockSize) override;
    void reset() override;
    void process(float* left, float* right, int numSamples) override;

    // Translates the current parameters into band settings and hands them to the bands.
    void applyParameters();

private:
    ParameterValues<parameterCount> parameters{"channel_eq"};
    std::uint8_t softClip = 1;
    SvfBand highPass{SvfBand::HighPass18};
    MatchedBand lowPass{MatchedBand::LowPass};
    MatchedBand low, lowMid, highMid, high, secondShelf;
};
} // namespace halvek::fx
