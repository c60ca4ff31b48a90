/*
 * Runs a stereo-linked compressor sample by sample from one circuit record. applyValues turns the
 * record into coefficients and starts a glide of six values; process then picks one step variant
 * by gain law. For each sample, step feeds the louder input to controlValue, turns the resulting
 * control in dB into a gain, and keeps the compressed sample as feedback for the next one. A
 * sample rate must be set before the time-dependent coefficients mean anything. curvePoint needs
 * no rate: it solves for the settled state and leaves the running memories alone.
 */
#include "fx/circuit/CircuitState.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
namespace
{
double dbToGain(double db)
{
    return std::pow(10.0, db / 20.0);
}

// The floor of 1e-12 keeps log10 finite: silence reads as -240 dB.
double gainToDb(double g)
{
    return 20.0 * std::log10(std::max(1e-12, g));
}
} // namespace

// y is the distance over the threshold in dB. The blend meets both straight parts: with knee 6 and
// slope 0.75, y = -3 gives 0, y = 0 gives 9 * 0.75 / 12 = 0.5625, and y = 3 gives 2.25, which is
// 0.75 * 3. With knee 0 the two early returns cover both sides, so the division by the knee is not
// reached.
double softKnee(double y, double knee, double slope)
{
    if (2.0 * y >= knee)
        return slope * y;
    if (2.0 * y <= -knee)
        return 0.0;
    const double t = knee / 2.0 + y;
    return t * t * slope / (2.0 * knee);
}

// Zeroes the signal memories only; component values and coefficients stay, so processing can go on
// without a new derivation.
void CircuitChannel::clear()
{
    detector.memories = {};
    for (double& v : timing.voltage)
        v = 0.0;
    for (double& v : modulation.voltage)
        v = 0.0;
    lastControl = cellLevel = cellOut = smoothedControl = light = lightSlow1 = lightSlow2 = 0.0;
    stage.clear();
    previousWet = 0.0;
}

CircuitState::Glided CircuitState::glideValues(const CircuitValues& v)
{
    // A ratio below 1 is held at 1, which gives slope 0 and no reduction. Ratio 4 gives 0.75 for a
    // detector on the input, or 3 for one that sees its own reduction: R = 3(x - R - T) settles at
    // the same 0.75(x - T).
    const double r = std::max(1.0, v.ratio);
    const double slope = v.ratioIsFeedback != 0 ? r - 1.0 : 1.0 - 1.0 / r;
    return {v.thresholdDb, slope, v.kneeDb, v.inputGain, v.outputGain, v.mix};
}

// Pushes the record into both channels, then computes the coefficients shared by them. Also runs
// before a sample rate is known, as for a display instance, hence the guards on the period and
// rate.
void CircuitState::deriveCoefficients()
{
    for (auto& ch : channels)
    {
        ch.detector.setValues(values);
        if (ch.detector.samplePeriod > 0.0)
            ch.detector.deriveCoefficients();
        ch.timing.values = values.timing;
        ch.modulation.values = values.modulation;
        ch.timing.discretise();
        ch.modulation.discretise();
        ch.stage.setValues(values);
        if (ch.stage.rate > 0.0)
            ch.stage.deriveCoefficients();
    }

    const auto& v = values;
    modulationScale = 1.0 / std::max(1e-6, v.modulationFullScale);
    // The loop is solved within the sample only for the exponential law, the one whose gain
    // solveFeedback assumes, and only when the detector attack is longer than the first node's
    // charge time R * C. Otherwise the previous output sample serves as feedback.
    useSolve = v.controlLaw == 0 && v.gainLaw == 0 && v.feedbackWeight > 0.0 &&
               v.detectorAttack > v.timing.capacitance[0] * v.timing.chargeResistance[0];

    const double fs = sampleRate;
    // Share of the remaining distance covered per sample. Without a rate it is 0, so
    // smoothedControl stands still.
    controlAttackCoef = fs > 0.0 ? 1.0 - std::exp(-1.0 / (std::max(1e-6, v.controlAttack) * fs)) : 0.0;
    controlReleaseCoef = fs > 0.0 ? 1.0 - std::exp(-1.0 / (std::max(1e-6, v.controlRelease) * fs)) : 0.0;

    // Later code divides by cellExponent and by 1 - cellFloor, so the clamps keep both divisors
    // above zero.
    cellExponent = std::clamp(v.cellExponent, 0.01, 1.0);
    // The floor lives in the cell's compressed scale: -40 dB with exponent 0.5 becomes 10^-1 =
    // 0.1.
    memoryFloor = std::pow(10.0, cellExponent * v.memoryFloorDb / 20.0);
    cellFloor = std::clamp(v.cellFloor, 0.0, 0.99);
    cellSmoothingCoef = (fs > 0.0 && v.cellSmoothing > 0.0) ? 1.0 - std::exp(-1.0 / (fs * v.cellSmoothing)) : 1.0;

    for (int k = 0; k < 3; ++k)
    {
        const double c = std::max(1e-30, v.timing.capacitance[k]);
        chargeTau[k] = std::max(1e-7, c * v.timing.chargeResistance[k]);
        dischargeTau[k] = std::max(1e-7, c * v.timing.dischargeResistance[k]);
        // A pole is the share of the distance still left after one sample: R * C = 0.01 s at 48
        // kHz gives exp(-1/480), about 0.998. lightMemory uses these.
        chargePole[k] = fs > 0.0 ? std::exp(-1.0 / (fs * chargeTau[k])) : 0.0;
        dischargePole[k] = fs > 0.0 ? std::exp(-1.0 / (fs * dischargeTau[k])) : 0.0;
    }

    for (int i = 0; i < 3; ++i)
        dividerPoly[i] = v.dividerPoly[i];
    dividerPolyExponent = v.dividerPolyExponent;
    polyOn = dividerPoly[0] != 0.0 || dividerPoly[1] != 0.0 || dividerPoly[2] != 0.0;
    derived = true;
}

void CircuitState::applyValues(const CircuitValues& newValues, const ProcessContext& context)
{
    // An unchanged record (a silent channel is handed a jump every block)
    // needs no new coefficients; the glide below still follows the context.
    if (! derived || ! (newValues == values))
    {
        values = newValues;
        deriveCoefficients();
    }

    // Just these six values glide; every other coefficient has already switched to the new record.
    const Glided fresh = glideValues(values);
    if (context.change == ProcessContext::jump)
    {
        current = target = fresh;
        glidePos = glideLen = 0;
        return;
    }
    // A glide already heading for the same target runs on undisturbed.
    if (fresh == target)
        return;

    // Moves current to where the running glide has got to, so the new one starts without a step.
    // After 120 of 480 samples m is 0.25. Length -1 means no block has run since the glide was
    // set, so current stays; length 0 means the target was reached.
    const double m = glideLen == -1 ? 0.0 : glideLen == 0 ? 1.0 : static_cast<double>(glidePos) / glideLen;
    for (std::size_t i = 0; i < current.size(); ++i)
        current[i] += (target[i] - current[i]) * m;
    target = fresh;
    glidePos = 0;
    glideLen = context.change == ProcessContext::fade ? std::max(1, static_cast<int>(context.fadeSamples)) : -1;
}

// The rate must be above zero. The record should be applied first, as the detector and stage
// derive from the values they hold here.
void CircuitState::setSampleRate(double rate)
{
    sampleRate = rate;
    for (auto& ch : channels)
    {
        ch.detector.samplePeriod = 1.0 / rate;
        ch.detector.deriveCoefficients();
        ch.detector.memories = {};
        for (auto* network : {&ch.timing, &ch.modulation})
        {
            network->samplePeriod = 1.0 / rate;
            network->discretise();
            for (double& v : network->voltage)
                v = 0.0;
        }
        ch.stage.rate = rate;
        ch.stage.deriveCoefficients();
        ch.stage.clear();
    }
    // The smoothing coefficients and poles depend on the rate too, and applyValues would skip an
    // unchanged record, so the derivation is repeated here.
    deriveCoefficients();
    clear();
}

void CircuitState::clear()
{
    for (auto& ch : channels)
        ch.clear();
    // Any glide in progress ends at once on the record's values.
    current = target = glideValues(values);
    glidePos = glideLen = 0;
}

// Follows the cell level with one fast and two slow light values and returns their weighted sum.
// The slow part is read before its update, so it comes from the previous sample.
double CircuitState::lightMemory(CircuitChannel& ch, double cell)
{
    const auto& w = values.timing.outputWeight;
    const double memory = ch.lightSlow1 * w[1] + ch.lightSlow2 * w[2];
    // The rise below multiplies, so a light of 0 would stay at 0 for good; the floor gives it a
    // start.
    if (ch.light < memoryFloor)
        ch.light = memoryFloor;

    if (cell > ch.light)
    {
        // Geometric approach: the cell brightens by a constant ratio per sample.
        ch.light = cell * std::pow(ch.light / cell, chargePole[0]);
        ch.cellOut = ch.light;
    }
    else
    {
        // The slow memories hold the light up: it falls no lower than their weighted sum, even
        // when the cell is darker.
        const double floor = std::max(memory, cell);
        const double d0 = dischargePole[0];
        if (ch.light > floor)
            ch.light = floor + (ch.light - floor) * d0;
        // cellOut falls towards the cell alone, without the slow memories. Only the meter reads
        // it.
        if (ch.cellOut > cell)
            ch.cellOut = cell + (ch.cellOut - cell) * d0;
        else
            ch.cellOut = std::min(ch.cellOut, ch.light);
    }

    ch.lightSlow1 =
        ch.light + (ch.lightSlow1 - ch.light) * (ch.light > ch.lightSlow1 ? chargePole[1] : dischargePole[1]);
    ch.lightSlow2 =
        ch.light + (ch.lightSlow2 - ch.light) * (ch.light > ch.lightSlow2 ? chargePole[2] : dischargePole[2]);
    return memory * values.memoryWeight + ch.light;
}

// Finds the reduction y where trial(fed(y)) equals y by false position. Nothing in the channel is
// changed; controlValue runs the real step afterwards with the solved feedback.
double CircuitState::solveFeedback(CircuitChannel& ch, double x, double thresholdDb, double knee, double slope,
                                   double releaseDivisor, double firstVoltage)
{
    // A trial control value for feedback y, run on copies of the memories.
    const auto trial = [&](double y)
    {
        auto memories = ch.detector.memories;
        double voltages[3] = {ch.timing.voltage[0], ch.timing.voltage[1], ch.timing.voltage[2]};
        const double level = ch.detector.level(x, y, memories);
        const double l = softKnee(level - thresholdDb, knee, slope);
        const double boost =
            firstVoltage >= values.ratioBoostFrom ? std::max(0.0, l - firstVoltage) * values.ratioBoost + 1.0 : 1.0;
        return ch.timing.advance(l, voltages, releaseDivisor, boost);
    };
    const auto fed = [x](double reduction) { return x * dbToGain(-reduction); };

    // No feedback gives the lower end, and feeding that result back gives the upper one. The early
    // returns take an end that already fits; past them flo is positive and fhi negative, so the
    // root is bracketed.
    double lo = trial(0.0);
    double hi = trial(fed(lo));
    if (hi - lo < 1e-4)
        return lo;
    double fhi = trial(fed(hi)) - hi;
    if (fhi >= 0.0)
        return hi;
    double flo = hi - lo;

    int lastSide = 0; // -1: the previous iteration moved lo, +1: hi
    for (int i = 0; i < 40; ++i)
    {
        // Where the line between both ends crosses zero: lo 2, hi 5, flo 3 and fhi -1 give 2 + 3 *
        // 3 / 4 = 4.25.
        const double c = lo + (hi - lo) * flo / (flo - fhi);
        const double fc = trial(fed(c)) - c;
        if (std::fabs(fc) < 1e-4)
            return c;
        if (fc > 0.0)
        {
            lo = c;
            flo = fc;
            // When the same end moves twice running, the other end's value is halved; otherwise
            // that end could stay put and convergence would crawl.
            if (lastSide == -1)
                fhi /= 2.0;
            lastSide = -1;
        }
        else
        {
            hi = c;
            fhi = fc;
            if (lastSide == 1)
                flo /= 2.0;
            lastSide = 1;
        }
    }
    return (lo + hi) / 2.0;
}

// Returns the control in dB for one sample and advances the channel's memories, so it must run
// exactly once per sample. The modulation and the smoothed control act on values left by the
// previous sample.
double CircuitState::controlValue(CircuitChannel& ch, double x, double feedback, const Glided& g)
{
    const double threshold = g[0], slope = g[1], knee = g[2];
    double thresholdNow = threshold;
    double releaseDivisor = 1.0;

    if (values.thresholdModulationDb != 0.0 || values.releaseModulation != 0.0)
    {
        // With full scale 20 and a last control of 10 the network is fed 0.5. If it returns 0.5, a
        // thresholdModulationDb of 4 lowers the threshold by 2 dB.
        const double m = ch.modulation.step(std::min(modulationScale * ch.lastControl, 1.0), ch.modulation.voltage);
        releaseDivisor = m * values.releaseModulation + 1.0;
        thresholdNow = threshold - m * values.thresholdModulationDb;
    }

    if (values.controlLaw == 2)
    {
        const double level = ch.detector.level(x, feedback, ch.detector.memories);
        // Photocell law, without knee or release divisor. The level is raised to slope times
        // exponent, and the exponent is divided out again below: 4 dB over at slope 3 and exponent
        // 0.5 gives 6 dB of cell level, hence 12 dB of control once settled without floor or
        // memory.
        double q = dbToGain(slope * cellExponent * (level - thresholdNow));
        if (cellFloor > 0.0)
            q = std::max(0.0, (q - cellFloor) / (1.0 - cellFloor));
        ch.cellLevel += (q - ch.cellLevel) * cellSmoothingCoef;
        const double t = lightMemory(ch, ch.cellLevel);
        const double l = gainToDb(t) / cellExponent;
        ch.lastControl = l;
        return l;
    }

    releaseDivisor = ch.smoothedControl * values.releaseFromControl + releaseDivisor;
    // While the control is below its slow average the threshold drops: average 8, last control 3
    // and thresholdDrop 0.5 lower it by 2.5 dB.
    thresholdNow -= std::max(0.0, ch.smoothedControl - ch.lastControl) * values.thresholdDrop;
    const double firstVoltage = ch.timing.voltage[0];

    double y = feedback;
    if (useSolve)
        y = x * dbToGain(-solveFeedback(ch, x, thresholdNow, knee, slope, releaseDivisor, firstVoltage));

    // The committed step: same formulas as the trial in solveFeedback, now on the real memories. A
    // change to one must be made in the other, or the solved feedback no longer fits.
    const double level = ch.detector.level(x, y, ch.detector.memories);
    const double l = softKnee(level - thresholdNow, knee, slope);
    const double boost =
        firstVoltage >= values.ratioBoostFrom ? std::max(0.0, l - firstVoltage) * values.ratioBoost + 1.0 : 1.0;
    const double u = ch.timing.advance(l, ch.timing.voltage, releaseDivisor, boost);

    ch.lastControl = u;
    ch.smoothedControl += (u - ch.smoothedControl) * (u > ch.smoothedControl ? controlAttackCoef : controlReleaseCoef);
    return u;
}

double CircuitState::shapedReduction(double c) const
{
    const auto& stage = channels[0].stage;
    const double k = stage.stageKneeDb;
    double y = c - stage.stageThresholdDb;
    if (k > 0.0)
    {
        // Smooth bend of width k. Beyond 30 k the logarithm equals y to within rounding, and
        // skipping it keeps exp from overflowing.
        y = y > 30.0 * k ? y : k * std::log1p(std::exp(y / k));
        y -= stage.lawOffset;
    }
    const double r = std::max(0.0, y);
    // Curvature bends the law: r = 12 with curvature 1 gives 12 * 1.5 = 18 dB. A negative
    // curvature cannot push the result below 0.
    return std::max(0.0, r * (1.0 + r * stage.lawCurvature / 24.0));
}

template <CircuitState::Law law> void CircuitState::step(float* left, float* right, int numSamples)
{
    // Only here is the block length known, so a glide marked -1 gets its length now.
    if (glideLen == -1)
        glideLen = std::max(1, numSamples);
    const bool gliding = glideLen != 0 && current != target;

    auto& lch = channels[0];
    auto& rch = channels[1];
    double maxControl = -300.0, maxMeter = -300.0;
    const bool trackMeter = values.controlLaw == 2;

    for (int i = 0; i < numSamples; ++i)
    {
        Glided g = target;
        if (gliding)
        {
            double u = 1.0;
            // Counting from 1 puts the last sample exactly on the target: a 4-sample glide uses
            // 0.25, 0.5, 0.75, 1.
            if (glideLen > 0)
                u = std::min(1.0, static_cast<double>(glidePos + i + 1) / glideLen);
            for (std::size_t k = 0; k < g.size(); ++k)
                g[k] = current[k] + (target[k] - current[k]) * u;
        }
        const double gi = g[3], go = g[4], w = g[5];

        const double dl = left[i];
        const double dr = right != nullptr ? right[i] : dl;
        const double xl = gi * dl;
        const double xr = right != nullptr ? gi * dr : xl;

        // Linked: the louder input (left on ties) drives one detector.
        const double c = controlValue(lch, std::fabs(xl) >= std::fabs(xr) ? xl : xr, lch.previousWet, g);
        maxControl = std::max(maxControl, c);
        // The meter swaps the memory-held light for cellOut, both taken back to dB through the
        // exponent.
        if (trackMeter)
            maxMeter =
                std::max(maxMeter, c - gainToDb(lch.light) / cellExponent + gainToDb(lch.cellOut) / cellExponent);

        double wl, wr;
        if constexpr (law == Law::exponential)
        {
            const double gain = dbToGain(-c);
            wl = xl * gain;
            wr = xr * gain;
        }
        else if constexpr (law == Law::divider)
        {
            const double e = dbToGain(c);
            const auto divide = [&](double x)
            {
                // The divider halves the signal at a control of 0 dB, a loss of about 6 dB, and
                // approaches no loss as the control goes far negative.
                const double u = x / (1.0 + e);
                if (! polyOn)
                    return u;
                return u + std::pow(e, dividerPolyExponent) * (dividerPoly[0] * u * u + dividerPoly[1] * u * u * u +
                                                               dividerPoly[2] * u * u * u * u * u);
            };
            wl = divide(xl);
            wr = divide(xr);
        }
        else
        {
            const double gain = dbToGain(-shapedReduction(c));
            const auto& st = lch.stage;
            // Drive grows with the control above the stage threshold: one span over it gives about
            // 63% of driveAmount. -1 marks the shaping as off.
            const double drive = (st.driveSpanDb > 0.0 && c > st.stageThresholdDb)
                                     ? (1.0 - std::exp(-(c - st.stageThresholdDb) / st.driveSpanDb)) * st.driveAmount
                                     : -1.0;
            wl = gain * xl;
            wr = gain * xr;
            if (drive >= 0.0)
            {
                wl += drive * lch.stage.shape(wl);
                if (right != nullptr)
                    wr += drive * rch.stage.shape(wr);
            }
        }

        // Taken before output gain and mix, so neither alters what the detector hears.
        lch.previousWet = std::fabs(wl) >= std::fabs(wr) ? wl : wr;
        // The dry share is the untouched input; input and output gain act on the wet share only.
        left[i] = static_cast<float>((1.0 - w) * dl + go * w * wl);
        if (right != nullptr)
            right[i] = static_cast<float>((1.0 - w) * dr + go * w * wr);
    }

    if (glideLen > 0)
    {
        // A glide may span blocks: 480 samples in blocks of 128 end within the fourth, where the
        // fraction is held at 1.
        glidePos += numSamples;
        if (glidePos >= glideLen)
        {
            glidePos = glideLen = 0;
            current = target;
        }
    }
    else if (glideLen == 0)
        current = target;

    // Both peaks are controls, so each law turns them into the reduction it really applies. The
    // divider thus reads about 6 dB at control 0.
    const double meter = trackMeter ? maxMeter : maxControl;
    if constexpr (law == Law::exponential)
    {
        blockReduction = maxControl;
        blockMeter = meter;
    }
    else if constexpr (law == Law::divider)
    {
        blockReduction = 20.0 * std::log10(dbToGain(maxControl) + 1.0);
        blockMeter = 20.0 * std::log10(dbToGain(meter) + 1.0);
    }
    else
    {
        blockReduction = shapedReduction(maxControl);
        blockMeter = shapedReduction(meter);
    }
}

void CircuitState::process(float* left, float* right, int numSamples)
{
    // Choosing the law once per block keeps this branch out of the sample loop.
    switch (values.gainLaw)
    {
    case 1:
        step<Law::shaped>(left, right, numSamples);
        break;
    case 2:
        step<Law::divider>(left, right, numSamples);
        break;
    default:
        step<Law::exponential>(left, right, numSamples);
        break;
    }
}

// Settled reduction for a steady level. The feedback case is bisected: 12 dB over, knee 0 and
// ratio 4 gives R = 3(12 - R) = 9. Above the upper bound the detector would sit below the knee and
// ask for 0.
double CircuitState::staticReduction(double x, double thresholdDb) const
{
    const double knee = values.kneeDb;
    const double r = std::max(1.0, values.ratio);
    if (values.ratioIsFeedback == 0)
        return softKnee(x - thresholdDb, knee, 1.0 - 1.0 / r);
    // The reduction R that the detector sees after itself: R = K(x - R - T).
    double lo = 0.0, hi = std::max(0.0, x - thresholdDb + knee);
    double mid = 0.5 * (lo + hi);
    for (int i = 0; i < 60; ++i)
    {
        mid = 0.5 * (lo + hi);
        if (mid < softKnee(x - mid - thresholdDb, knee, r - 1.0))
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

// Finds the settled gain g in dB, zero or negative, at which the cell produces g again. More loss
// lowers the level fed back and so the loss itself; the answer therefore lies between h(0), the
// strongest loss, and 0.
double CircuitState::cellEquilibrium(double level, double scale) const
{
    const double e = cellExponent, f = cellFloor;
    const double w = std::clamp(values.feedbackWeight, 0.0, 1.0);
    const double slope = glideValues(values)[1];
    const auto h = [&](double g)
    {
        const double p = dbToGain((gainToDb(w * dbToGain(g) + 1.0 - w) + level - values.thresholdDb) * e * slope);
        double u = scale * (f > 0.0 ? std::max(0.0, (p - f) / (1.0 - f)) : p);
        u = std::max(u, 1e-12);
        return -20.0 * std::log10(std::pow(u, 1.0 / e) + 1.0);
    };
    double lo = h(0.0), hi = 0.0;
    for (int i = 0; i < 64; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        if (mid < h(mid))
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

double CircuitState::curvePoint(double levelDb) const
{
    const auto& v = values;
    const double b = gainToDb(v.inputGain);
    if (v.controlLaw == 2)
    {
        // Once settled, the light and both slow followers are equal, so the memory is a plain
        // factor: weights 0.3 and 0.2 with memoryWeight 0.5 give 1.25.
        const double q = (v.timing.outputWeight[1] + v.timing.outputWeight[2]) * v.memoryWeight + 1.0;
        const double g = cellEquilibrium(b + levelDb, q);
        return 20.0 * std::log10(v.mix * dbToGain(g + b) + (1.0 - v.mix));
    }

    const double c = channels[0].timing.steadyGain;
    const double depth =
        v.thresholdModulationDb != 0.0 ? v.thresholdModulationDb * channels[0].modulation.steadyGain : 0.0;
    double f = 0.0;
    // The modulation lowers the threshold by an amount that depends on the reduction being sought,
    // so the result is fed back for 40 passes. Without modulation one pass is exact.
    for (int i = 0, n = depth != 0.0 ? 40 : 1; i < n; ++i)
    {
        const double h = std::min(f * modulationScale, 1.0) * depth;
        f = staticReduction(b + levelDb, v.thresholdDb - h) * c;
    }

    double l;
    switch (v.gainLaw)
    {
    case 1:
        l = b - shapedReduction(f);
        break;
    case 2:
        l = b - 20.0 * std::log10(dbToGain(f) + 1.0);
        break;
    default:
        l = b - f;
        break;
    }
    // Gain relative to the input, with the dry share at unity; outputGain is not part of the
    // curve.
    return 20.0 * std::log10(dbToGain(l) * v.mix + (1.0 - v.mix));
}
} // namespace halvek::fx
