/*
 * Drives a stereo signal through an oversampled nonlinear circuit model and, in step with it, a
 * clean reference model that serves the difference output and the meters. Parameter changes become
 * the engine's target at the start of a block; the applied settings then move toward it, and the
 * circuit is rebuilt once they have moved enough. Quality is settled before that, because it fixes
 * the rate the circuit is discretised for. Meter readings leave the loop as relaxed atomics.
 */
#include "fx/modules/Magneto.h"

#include "fx/ModuleFactories.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
namespace
{
bool same(float a, float b)
{
    return ! (a < b) && ! (b < a);
}

// Changes smaller than this never rebuild the circuit.
bool moved(float from, float to)
{
    // From 1000 Hz a step must exceed about 0.1 Hz; the absolute term takes over when the old
    // value is 0, as with 0 dB.
    return std::abs(to - from) > std::abs(from) * 1e-4f + 1e-6f;
}

float linear(float start, float end, double c)
{
    return static_cast<float>(start + (static_cast<double>(end) - start) * c);
}

// Equal steps of c give equal ratios: halfway from 100 to 10000 is 1000. Both ends must be greater
// than zero.
float logarithmic(float start, float end, double c)
{
    const double a = std::log(static_cast<double>(start));
    return static_cast<float>(std::exp(a + (std::log(static_cast<double>(end)) - a) * c));
}

double fromDb(double db)
{
    return std::pow(10.0, db / 20.0);
}

// Nearest choice, clamped into range; a value that is not a number picks the first.
int choiceValue(float value, int last)
{
    const float nearest = std::round(value);
    if (! (nearest > 0.0f))
        return 0;
    return nearest >= static_cast<float>(last) ? last : static_cast<int>(nearest);
}

float solverTolerance(int quality)
{
    return quality == 0 ? 0.003f : quality == 2 ? 0.0001f : 0.001f;
}

int factorFor(int quality)
{
    return quality == 0 ? 2 : quality == 2 ? 8 : 4;
}

// Oversampled samples of compensation that bring the chain to 25 host samples.
int compensationFor(int factor)
{
    // In host samples this is 8 / 2 = 4, 6 / 4 = 1.5 and 6 / 8 = 0.75, so the filters account for
    // the other 21, 23.5 and 24.25.
    return factor == 2 ? 8 : 6;
}
} // namespace

std::unique_ptr<Module> makeMagneto()
{
    return std::make_unique<Magneto>();
}

// ---------------------------------------------------------------------------

Magneto::CircuitValues Magneto::Settings::circuitValues() const
{
    CircuitValues values;
    values.source = source;
    values.lowCut = lowCut;
    values.character = character;
    for (std::size_t k = 0; k < bands.size(); ++k)
    {
        values.bands[k].mode = bands[k].mode;
        values.bands[k].freq = bands[k].freq;
        values.bands[k].gain = 2.0 * fromDb(bands[k].amount);
        values.bands[k].q = bands[k].q;
    }
    values.overallMode = overallMode;
    values.overallGain = 1.5 * fromDb(overallAmount);
    return values;
}

// Leaves out drive, output, auto match and delta, which act outside the circuit, and quality,
// whose change rebuilds everything through setQuality anyway.
bool Magneto::Settings::sameCircuit(const Settings& other) const
{
    if (character != other.character || lowCut != other.lowCut || overallMode != other.overallMode ||
        ! same(source, other.source) || ! same(overallAmount, other.overallAmount))
        return false;
    for (std::size_t k = 0; k < bands.size(); ++k)
        if (bands[k].mode != other.bands[k].mode || ! same(bands[k].freq, other.bands[k].freq) ||
            ! same(bands[k].amount, other.bands[k].amount) || ! same(bands[k].q, other.bands[k].q))
            return false;
    return true;
}

// ---------------------------------------------------------------------------

Magneto::Engine::Engine()
{
    for (auto& os : oversamplers)
    {
        os.factor = 4;
        os.delayLength = compensationFor(4);
        os.reset();
    }
    for (auto& meter : activityDb)
        meter.store(0.0f, std::memory_order_relaxed);
}

void Magneto::Engine::prepare(double rate, const Settings& snapshot)
{
    rampPosition = rampLength = 0;
    target = snapshot;
    reset(rate);
}

// Restarts from the current target. At 48 kHz the time constant is 1440 samples, about 0.0007 per
// sample. Clearing appliedValid makes the next block take the target outright instead of gliding.
void Magneto::Engine::reset(double rate)
{
    baseRate = rate;
    channels = 2;
    smoothing = 1.0 - std::exp(-1.0 / (rate * 0.03));
    appliedValid = false;
    applied = target;
    setQuality(target.quality);
}

// Only records the change; advanceSettings does the moving. A jump invalidates the applied
// settings, a fade starts from what is applied at that moment, even inside an earlier fade, and
// any other change cancels the fade and glides.
void Magneto::Engine::applySettings(const Settings& snapshot, const ProcessContext& context)
{
    if (context.change == ProcessContext::jump)
    {
        appliedValid = false;
        rampPosition = rampLength = 0;
    }
    else if (context.change == ProcessContext::fade)
    {
        previous = applied;
        rampPosition = 0;
        rampLength = std::max(context.fadeSamples, 1);
    }
    else
    {
        rampPosition = rampLength = 0;
    }
    target = snapshot;
}

// The factor and the rate must be set before the rebuild, which discretises for them. It is forced
// because the reference depends on the rate too, even with its source and low cut unchanged.
void Magneto::Engine::setQuality(int newQuality)
{
    currentQuality = newQuality;
    const int factor = factorFor(newQuality);
    for (auto& os : oversamplers)
    {
        os.factor = factor;
        os.delayLength = compensationFor(factor);
        os.reset();
    }
    oversampledRate = factor * baseRate;
    // The states belong to the old rate: the circuit restarts from rest.
    for (auto& model : mainModels)
    {
        model.clearState();
        model.setTolerance(solverTolerance(newQuality));
    }
    for (auto& model : referenceModels)
        model.clearState();
    rebuild(true);
}

// Moves the applied settings by one block and rebuilds if the circuit has to follow. A glide
// covers a fraction of what is left from the applied settings, while a fade measures its absolute
// position from a fixed snapshot.
void Magneto::Engine::advanceSettings(int numSamples)
{
    double c = 1.0;
    const Settings* start = &applied;
    // For 480 samples at 48 kHz the fraction is 1 - exp(-1/3), about 0.28. The power makes two
    // blocks of 240 travel as far as one of 480.
    if (rampLength == 0)
    {
        // The 30 ms exponential glide, evaluated once per block.
        c = 1.0 - std::pow(1.0 - smoothing, numSamples);
    }
    else
    {
        const double position = static_cast<double>(rampPosition + numSamples) / rampLength;
        c = position < 1.0 ? position : 1.0;
        start = &previous;
        rampPosition += numSamples;
        if (rampPosition >= rampLength)
            rampPosition = rampLength = 0;
    }

    // Starting from the target makes choices and switches take effect at once; only the continuous
    // values are replaced by interpolated ones below.
    Settings next = target;
    bool rebuildNeeded = false;
    bool force = false;
    if (! appliedValid)
    {
        // Taken without a glide. A block that only asks for a reset, with nothing
        // changed, keeps the circuit it has.
        force = true;
        rebuildNeeded = ! (mainCurrent && referenceCurrent && next.sameCircuit(applied));
    }
    else
    {
        next.drive = linear(start->drive, target.drive, c);
        next.output = linear(start->output, target.output, c);
        next.overallAmount = linear(start->overallAmount, target.overallAmount, c);
        next.source = logarithmic(start->source, target.source, c);
        for (std::size_t k = 0; k < next.bands.size(); ++k)
        {
            next.bands[k].amount = linear(start->bands[k].amount, target.bands[k].amount, c);
            next.bands[k].freq = logarithmic(start->bands[k].freq, target.bands[k].freq, c);
            next.bands[k].q = logarithmic(start->bands[k].q, target.bands[k].q, c);
        }

        bool switched = next.character != applied.character || next.lowCut != applied.lowCut ||
                        next.overallMode != applied.overallMode;
        for (std::size_t k = 0; k < next.bands.size(); ++k)
            switched = switched || next.bands[k].mode != applied.bands[k].mode;
        if (switched)
        {
            rebuildNeeded = force = true;
        }
        else
        {
            rebuildNeeded = moved(applied.source, next.source) || moved(applied.overallAmount, next.overallAmount);
            for (std::size_t k = 0; k < next.bands.size(); ++k)
                rebuildNeeded = rebuildNeeded || moved(applied.bands[k].freq, next.bands[k].freq) ||
                                moved(applied.bands[k].amount, next.bands[k].amount) ||
                                moved(applied.bands[k].q, next.bands[k].q);
        }
    }

    applied = next;
    appliedValid = true;
    if (rebuildNeeded)
        rebuild(force);
}

// Builds both circuits from the applied settings. Force renews the reference even when its source
// and low cut are unchanged. The two share one netlist, so the main one must be discretised before
// the reference overwrites it.
void Magneto::Engine::rebuild(bool force)
{
    ++rebuilds;
    const CircuitValues values = applied.circuitValues();

    netlist.build(values, false);
    mainCurrent = magneto::discretise(netlist, oversampledRate, mainDescription, scratch);
    // Loading comes first in the conjunction, so the second channel is loaded even if the first
    // fails. The flag then makes the next jump rebuild.
    if (mainCurrent)
        for (auto& model : mainModels)
            mainCurrent = model.load(mainDescription) && mainCurrent;

    // The product is the turns ratio used in the netlist; multiplying a branch current by it
    // refers that current to the primary. Silicon at 0 dB gives 2 for a band and 1.5 for the
    // overall branch.
    const double w = magneto::diodeNormaliser(values.character);
    for (std::size_t k = 0; k < 3; ++k)
        activityWeight[k] = static_cast<float>(w * values.bands[k].gain);
    activityWeight[3] = static_cast<float>(w * values.overallGain);

    // The reference path depends on nothing but the source and the low cut.
    if (! force && same(static_cast<float>(lastSource), applied.source) && lastLowCut == applied.lowCut)
        return;

    ++referenceRebuilds;
    netlist.build(values, true);
    referenceCurrent = magneto::discretise(netlist, oversampledRate, referenceDescription, scratch);
    if (referenceCurrent)
    {
        for (auto& model : referenceModels)
            referenceCurrent = model.load(referenceDescription) && referenceCurrent;
        // A gain that is not a finite positive number would silence the output
        // for good; the previous one stays instead.
        const double gain = 1.0 / std::abs(magneto::frequencyResponse(referenceDescription, 1000.0, oversampledRate));
        if (std::isfinite(gain) && gain > 0.0)
            autoMatchGain = gain;
    }
    lastSource = applied.source;
    lastLowCut = applied.lowCut;
}

// Writes os.factor samples per input, so the buffer needs room for eight at the highest quality.
// The filters carry history, so each real sample must be stepped before the zero that follows it.
void Magneto::Engine::upsample(Oversampler8& os, double x, double* out)
{
    // Each stage doubles the rate by zero stuffing and restores the gain of 2.
    const std::array<double, 2> twice{2.0 * os.upLong.step(x), 2.0 * os.upLong.step(0.0)};
    if (os.factor == 2)
    {
        std::copy(twice.begin(), twice.end(), out);
        return;
    }
    std::array<double, 4> fourTimes{};
    for (std::size_t k = 0; k < 2; ++k)
    {
        fourTimes[2 * k] = 2.0 * os.upShort.step(twice[k]);
        fourTimes[2 * k + 1] = 2.0 * os.upShort.step(0.0);
    }
    if (os.factor == 4)
    {
        std::copy(fourTimes.begin(), fourTimes.end(), out);
        return;
    }
    for (std::size_t k = 0; k < 4; ++k)
    {
        out[2 * k] = 2.0 * os.upTiny.step(fourTimes[k]);
        out[2 * k + 1] = 2.0 * os.upTiny.step(0.0);
    }
}

// Works in place and overwrites the buffer with intermediate results. The delay runs first, at the
// oversampled rate, which lets it compensate by fractions of a host sample.
double Magneto::Engine::downsample(Oversampler8& os, double* samples)
{
    const int factor = os.factor;
    if (os.delayLength > 0)
        for (int k = 0; k < factor; ++k)
        {
            const auto write = static_cast<std::size_t>(os.delayIndex);
            os.delayRing[write] = samples[k];
            // The mask wraps a negative index: at position 2 with a delay of 8, -6 & 63 reads slot
            // 58. The delay has to stay below 64.
            samples[k] = os.delayRing[static_cast<std::size_t>((os.delayIndex - os.delayLength) & 63)];
            os.delayIndex = (os.delayIndex + 1) & 63;
        }
    // Each stage keeps the output computed right after the earlier sample of a
    // pair; the later sample only enters the history.
    int count = factor;
    // The write at k never reaches a sample still to be read. Eight samples enter the next stage
    // as four, and the last one as two.
    if (count == 8)
    {
        for (std::size_t k = 0; k < 4; ++k)
        {
            samples[k] = os.downTiny.step(samples[2 * k]);
            os.downTiny.step(samples[2 * k + 1]);
        }
        count = 4;
    }
    if (count == 4)
    {
        for (std::size_t k = 0; k < 2; ++k)
        {
            samples[k] = os.downShort.step(samples[2 * k]);
            os.downShort.step(samples[2 * k + 1]);
        }
    }
    const double y = os.downLong.step(samples[0]);
    os.downLong.step(samples[1]);
    return y;
}

// Uses the same filters and delay ring as process, so a call between blocks leaves its samples in
// that channel's history.
double Magneto::Engine::passThroughOversampling(int channel, double x)
{
    auto& os = oversamplers[static_cast<std::size_t>(channel)];
    std::array<double, 8> samples{};
    upsample(os, x, samples.data());
    return downsample(os, samples.data());
}

void Magneto::Engine::process(float* left, float* right, int numSamples)
{
    if (target.quality != currentQuality)
        setQuality(target.quality);
    advanceSettings(numSamples);

    const double gainIn = fromDb(applied.drive);
    double gainOut = fromDb(applied.output);
    // Dividing by the input gain takes the drive back out: +20 dB multiplies the input by 10 and
    // the output by 0.1, on top of the reference gain.
    if (applied.autoMatch)
        gainOut *= autoMatchGain / gainIn;
    const bool deltaOut = applied.delta;

    double referenceEnergy = 0.0;
    double differenceEnergy = 0.0;
    std::array<double, 4> activityEnergy{};

    for (int ch = 0; ch < channels; ++ch)
    {
        float* buffer = ch == 0 ? left : right;
        const auto c = static_cast<std::size_t>(ch);
        auto& os = oversamplers[c];
        auto& model = mainModels[c];
        auto& reference = referenceModels[c];
        const int factor = os.factor;
        std::array<double, 8> samples{};

        for (int n = 0; n < numSamples; ++n)
        {
            upsample(os, static_cast<double>(buffer[n]) * gainIn, samples.data());
            for (int k = 0; k < factor; ++k)
            {
                // Volts at the source: a full-scale sample drives the circuit with 1 V.
                const float u = static_cast<float>(samples[static_cast<std::size_t>(k)]);
                // Both models step on every oversampled sample, whatever the output choice,
                // because the meters need both signals and the reference state must keep up for a
                // later switch to delta.
                const float y = model.step(u);
                const float clean = reference.step(u);
                const double yd = y;
                const double cleanD = clean;
                referenceEnergy += cleanD * cleanD;
                differenceEnergy += (cleanD - yd) * (cleanD - yd);
                const auto& currents = model.portCurrents();
                for (std::size_t b = 0; b < 4; ++b)
                {
                    const double referred = static_cast<double>(currents[b]) * activityWeight[b];
                    activityEnergy[b] += referred * referred;
                }
                samples[static_cast<std::size_t>(k)] = deltaOut ? cleanD - yd : yd;
            }
            buffer[n] = static_cast<float>(downsample(os, samples.data()) * gainOut);
        }
    }

    const double removed = 10.0 * std::log10((differenceEnergy + 1e-20) / (referenceEnergy + 1e-20));
    removedDb.store(static_cast<float>(removed), std::memory_order_relaxed);
    double total = 0.0;
    for (double e : activityEnergy)
        total += e;
    // The removed energy shared among the branches by the energy of their
    // currents referred to the primary.
    for (std::size_t b = 0; b < 4; ++b)
    {
        // A branch with a quarter of the total sits 6 dB below the removed level: at -20 dB it
        // reads about -26. A share of one millionth or less reads -120.
        const double share = total > 0.0 ? activityEnergy[b] / total : 0.0;
        activityDb[b].store(share > 1e-6 ? static_cast<float>(10.0 * std::log10(share) + removed) : -120.0f,
                            std::memory_order_relaxed);
    }
}

// ---------------------------------------------------------------------------

Magneto::Magneto() = default;

Magneto::Settings Magneto::settings() const
{
    Settings s;
    s.drive = params[drive];
    s.character = choiceValue(params[character], 4);
    s.lowCut = choiceValue(params[lowCut], 2);
    s.source = params[source];
    for (std::size_t k = 0; k < 3; ++k)
    {
        // Relies on each band's mode, frequency, amount and Q being adjacent in the Parameter
        // enum, with the bands starting at 4, 8 and 12.
        const int first = lowMode + static_cast<int>(k) * 4;
        s.bands[k].mode = choiceValue(params[first], 2);
        s.bands[k].freq = params[first + 1];
        s.bands[k].amount = params[first + 2];
        s.bands[k].q = params[first + 3];
    }
    s.overallMode = choiceValue(params[overallMode], 3);
    s.overallAmount = params[overallAmount];
    s.output = params[output];
    s.autoMatch = params[autoMatch] >= 0.5f;
    s.delta = params[delta] >= 0.5f;
    s.quality = choiceValue(params[quality], 2);
    return s;
}

void Magneto::setParameter(int index, float value)
{
    params.set(index, value);
}

// The activity meters follow the engine's branch order, so subtracting the first one gives an
// index from 0 to 3. An unknown meter reads 0.
float Magneto::meterValue(int meter) const
{
    if (meter == removedMeter)
        return engine.removed();
    if (meter >= lowActivityMeter && meter <= overallActivityMeter)
        return engine.activity(meter - lowActivityMeter);
    return 0.0f;
}

void Magneto::prepare(double rate, int)
{
    sampleRate = rate;
    engine.prepare(rate, settings());
    bypassDelay.prepare(latency);
}

// Does not read the parameters again: the engine restarts from its last target.
void Magneto::reset()
{
    engine.reset(sampleRate);
}

void Magneto::process(float* left, float* right, int numSamples)
{
    if (params.takeChanges(context))
        engine.applySettings(settings(), context);
    engine.process(left, right, numSamples);
    // Kept filled with the output so that switching to bypass continues seamlessly.
    bypassDelay.push(left, right, numSamples, latency);
}

// The engine does not run here and changes are not collected, so both wait for the next call to
// process.
void Magneto::processBypassed(float* left, float* right, int numSamples)
{
    bypassDelay.process(left, right, numSamples, latency);
}
} // namespace halvek::fx
