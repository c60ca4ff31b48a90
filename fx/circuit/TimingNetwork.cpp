/*
 * Simulates one to three capacitor nodes that follow an input through resistors which differ for
 * charging and discharging. The slow part, a matrix exponential for each pattern of charging
 * nodes, is done once in discretise; a step then compares the input with the node voltages, picks
 * the matching matrices and multiplies. Voltages belong to the caller, who passes them in and gets
 * them back updated. A change of values or samplePeriod needs discretise again before the next
 * step.
 */
#include "fx/circuit/TimingNetwork.h"

#include <algorithm>
#include <cmath>

namespace halvek::fx
{
namespace
{
constexpr int maxSize = 4; // three nodes plus the constant input

using Matrix = double[maxSize][maxSize];

// A resistance of zero or less means that the path is absent, not a short circuit.
double conductance(double resistance)
{
    return resistance > 0.0 ? 1.0 / resistance : 0.0;
}

void multiply(const Matrix& a, const Matrix& b, Matrix& out, int n)
{
    // The product is gathered in a local so that out may be the same matrix as a or b, which
    // exponential relies on.
    Matrix r = {};
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j)
                r[i][j] += a[i][k] * b[k][j];
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            out[i][j] = r[i][j];
}

// e^M by scaling and squaring with a Taylor series to order 14.
void exponential(Matrix& m, int n, Matrix& result)
{
    double norm = 0.0;
    for (int i = 0; i < n; ++i)
    {
        double row = 0.0;
        for (int j = 0; j < n; ++j)
            row += std::fabs(m[i][j]);
        norm = std::max(norm, row);
    }
    int squarings = 0;
    if (norm > 0.25)
    {
        // Halves the matrix until its norm is at most 0.25, where the series converges fast. A
        // norm of 3 gives ceil(log2(12)) = 4 halvings and 3 / 16 = 0.19. The scaling overwrites
        // the caller's m.
        squarings = std::min(64, static_cast<int>(std::ceil(std::log2(4.0 * norm))));
        const double scale = std::ldexp(1.0, -squarings);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                m[i][j] *= scale;
    }

    Matrix term = {};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            result[i][j] = term[i][j] = (i == j) ? 1.0 : 0.0;
    for (int order = 1; order <= 14; ++order)
    {
        multiply(term, m, term, n);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
            {
                term[i][j] /= order;
                result[i][j] += term[i][j];
            }
    }
    // Undoes the scaling: e^M is e^(M / 2^s) squared s times.
    for (int s = 0; s < squarings; ++s)
        multiply(result, result, result, n);
}

// Solves a v = rhs (n x n) by Gauss-Jordan elimination with partial pivoting;
// false when a pivot vanishes.
bool solve(Matrix& a, double* rhs, int n)
{
    for (int col = 0; col < n; ++col)
    {
        // Taking the largest entry left in the column as pivot limits rounding errors. Both a and
        // rhs are overwritten, and rhs ends up holding the solution.
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        if (std::fabs(a[pivot][col]) < 1e-300)
            return false;
        if (pivot != col)
        {
            for (int j = 0; j < n; ++j)
                std::swap(a[pivot][j], a[col][j]);
            std::swap(rhs[pivot], rhs[col]);
        }
        const double p = a[col][col];
        for (int j = 0; j < n; ++j)
            a[col][j] /= p;
        rhs[col] /= p;
        for (int r = 0; r < n; ++r)
        {
            if (r == col)
                continue;
            const double f = a[r][col];
            if (f == 0.0)
                continue;
            for (int j = 0; j < n; ++j)
                a[r][j] -= f * a[col][j];
            rhs[r] -= f * rhs[col];
        }
    }
    return true;
}
} // namespace

void TimingNetwork::discretise()
{
    activeNodes = std::clamp(static_cast<int>(values.nodes), 1, 3);
    const int n = activeNodes;
    const double a = samplePeriod > 0.0 ? samplePeriod : 1.0;
    const int combinations = 1 << n;

    // With fewer than three nodes the upper entries stay zero instead of keeping matrices from an
    // earlier node count.
    for (auto& s : steps)
        s = {};

    // Bit j of combo says whether node j is charging: with two nodes, combo 2 has node 0
    // discharging and node 1 charging. step builds its index the same way.
    for (int combo = 0; combo < combinations; ++combo)
    {
        // The extra row n stays zero, which makes the input a state that does not change during
        // the sample. One exponential thus yields both the node matrix and the input column.
        Matrix m = {};
        for (int j = 0; j < n; ++j)
        {
            const double c = std::max(1e-30, values.capacitance[j]);
            const bool charging = (combo >> j) & 1;
            // Either resistor leads to the input, so a discharging node falls towards the input;
            // the shunt is what pulls it towards zero.
            const double g = conductance(charging ? values.chargeResistance[j] : values.dischargeResistance[j]);
            const double shunt = conductance(values.shuntResistance[j]);
            double coupled = 0.0;
            for (int k = 0; k < n; ++k)
            {
                if (k == j)
                    continue;
                // Couplings are read with the smaller index first, so just the upper triangle of
                // the table counts.
                const double gk = conductance(values.couplingResistance[std::min(j, k)][std::max(j, k)]);
                m[j][k] = gk / c * a;
                coupled += gk;
            }
            m[j][j] = -(g + shunt + coupled) / c * a;
            m[j][n] = g / c * a;
        }

        // With every node charging and nothing changing, m * v plus the input column is zero. One
        // node with a charge resistance of 1 and a shunt of 3 settles at 1 / (1 + 1/3) = 0.75,
        // times its weight. If no unique solution exists the gain is taken as 1.
        if (combo == combinations - 1)
        {
            Matrix system = {};
            double rhs[maxSize] = {};
            for (int j = 0; j < n; ++j)
            {
                for (int k = 0; k < n; ++k)
                    system[j][k] = m[j][k];
                rhs[j] = -m[j][n];
            }
            if (solve(system, rhs, n))
            {
                steadyGain = 0.0;
                for (int j = 0; j < n; ++j)
                    steadyGain += values.outputWeight[j] * rhs[j];
            }
            else
                steadyGain = 1.0;
        }

        Matrix e = {};
        exponential(m, n + 1, e);
        auto& step = steps[combo];
        for (int j = 0; j < n; ++j)
        {
            for (int k = 0; k < n; ++k)
                step.state[j][k] = e[j][k];
            step.input[j] = e[j][n];
        }
    }
}

double TimingNetwork::output(const double* v) const
{
    double y = 0.0;
    for (int j = 0; j < activeNodes; ++j)
        y += values.outputWeight[j] * v[j];
    return y;
}

double TimingNetwork::step(double input, double* v) const
{
    const int n = activeNodes;
    int combo = 0;
    for (int j = 0; j < n; ++j)
        if (input > v[j])
            combo |= 1 << j;
    const auto& s = steps[combo];
    // Each node needs the old voltages of the others, so results are collected before v is
    // overwritten.
    double next[3] = {};
    for (int j = 0; j < n; ++j)
    {
        double sum = s.input[j] * input;
        for (int k = 0; k < n; ++k)
            sum += s.state[j][k] * v[k];
        next[j] = sum;
    }
    for (int j = 0; j < n; ++j)
        v[j] = next[j];
    return output(v);
}

double TimingNetwork::advance(double input, double* v, double releaseDivisor, double chargeBoost) const
{
    if (activeNodes == 1)
    {
        const bool charging = input > v[0];
        const double m = charging ? chargeBoost : releaseDivisor;
        // Without a modifier the precomputed step already covers this case.
        if (m == 1.0)
            return step(input, v);
        const double c = std::max(1e-30, values.capacitance[0]);
        const double g = charging ? conductance(values.chargeResistance[0]) * chargeBoost
                                  : conductance(values.dischargeResistance[0]) / releaseDivisor;
        const double total = g + conductance(values.shuntResistance[0]);
        const double pole = std::exp(-samplePeriod * total / c);
        // The path and the shunt form a divider: conductances 1 and 1/3 with an input of 2 aim at
        // 1.5. With no conductance at all the pole is 1 and the voltage stays put.
        const double target = total > 0.0 ? g * input / total : 0.0;
        v[0] = target + (v[0] - target) * pole;
        return v[0] * values.outputWeight[0];
    }
    // With several nodes the boost acts on the first one alone: a normal step runs, then a second
    // decay towards the input supplies the remaining chargeBoost - 1 of the conductance. The test
    // is repeated because the step may have lifted the node to the input.
    if (input > v[0] && chargeBoost > 1.0)
    {
        step(input, v);
        if (input > v[0])
            v[0] = input + (v[0] - input) * std::exp(-samplePeriod * conductance(values.chargeResistance[0]) *
                                                     (chargeBoost - 1.0) / std::max(1e-30, values.capacitance[0]));
        return output(v);
    }
    return step(input, v);
}
} // namespace halvek::fx
