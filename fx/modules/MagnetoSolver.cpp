/*
 * Turns a circuit netlist into a discrete-time state-space model and runs such models one sample
 * at a time. discretise builds and inverts the nodal equations in double precision and fills a
 * StateSpace, which load copies into the single-precision matrices of a runtime class.
 * MainModel::step first solves the port voltages by Newton iteration, then one matrix product
 * yields the output, the next states and the next port prediction; ReferenceModel needs the
 * product alone. frequencyResponse evaluates the same StateSpace without running it. Load a
 * description only after discretise has returned true.
 */
#include "fx/modules/MagnetoSolver.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace halvek::fx::magneto
{
namespace
{
// Matches exact zero of either sign and nothing else: a pivot of 1e-300 still counts as usable.
bool isZero(double value)
{
    return std::fpclassify(value) == FP_ZERO;
}

using Complex = std::complex<double>;

// A description with a value that is not finite would turn the audio into
// not-a-number; it is refused like a singular one.
bool isFinite(const StateSpace& model)
{
    auto finite = [](const auto& values)
    { return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); }); };
    for (const auto& row : model.a)
        if (! finite(row))
            return false;
    for (const auto& row : model.c)
        if (! finite(row))
            return false;
    for (const auto& row : model.g)
        if (! finite(row))
            return false;
    for (const auto& row : model.k)
        if (! finite(row))
            return false;
    return finite(model.b) && finite(model.h) && finite(model.d) && finite(model.f) && std::isfinite(model.e);
}

// Smith's quotient; operands that are not finite or a vanishing denominator give
// not-a-number rather than an infinity that would pass as a value.
Complex divide(Complex a, Complex b)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    if (! std::isfinite(a.real()) || ! std::isfinite(a.imag()) || ! std::isfinite(b.real()) ||
        ! std::isfinite(b.imag()) || (isZero(b.real()) && isZero(b.imag())))
        return {nan, nan};
    // Dividing by the larger part keeps ratio within -1 to 1 and avoids squares that could
    // overflow. For 1 / (3 + 4i) the lower branch has ratio 0.75 and den 6.25, giving 0.12 -
    // 0.16i.
    if (std::abs(b.real()) >= std::abs(b.imag()))
    {
        const double ratio = b.imag() / b.real();
        const double den = b.real() + b.imag() * ratio;
        return {(a.real() + a.imag() * ratio) / den, (a.imag() - a.real() * ratio) / den};
    }
    const double ratio = b.real() / b.imag();
    const double den = b.imag() + b.real() * ratio;
    return {(a.real() * ratio + a.imag()) / den, (a.imag() * ratio - a.real()) / den};
}

// Junction limiting, applied symmetrically: keeps a Newton proposal from jumping
// far up the exponential.
float limitVoltage(float proposal, float old, float nVt, float vcrit)
{
    // Works on the magnitude with old mirrored into the same frame, so one set of formulas serves
    // both polarities.
    const float sign = proposal < 0.0f ? -1.0f : 1.0f;
    float magnitude = sign * proposal;
    if (magnitude > vcrit && std::abs(magnitude - sign * old) > 2.0f * nVt)
    {
        const float g = sign * old;
        if (g > 0.0f)
        {
            // With nVt 0.05, vcrit 0.6, old 0.6 and proposal 1.6, arg is 21 and the 1 V step
            // shrinks to 0.05 * ln 21, about 0.15 V. A fall that gets here exceeds 2 nVt, so arg
            // is negative and the result is vcrit.
            const float arg = (magnitude - g) / nVt + 1.0f;
            magnitude = arg > 0.0f ? g + nVt * std::log(arg) : vcrit;
        }
        else
        {
            // Coming from zero or the other polarity, the proposal itself is compressed: at nVt
            // 0.05, 5 V becomes 0.05 * ln 100, about 0.23 V.
            magnitude = nVt * std::log(magnitude / nVt);
        }
    }
    return sign * magnitude;
}
} // namespace

// Reduces a to the identity and applies the same row operations to inverse, which thereby ends as
// the inverse. Cells outside the leading n x n block are neither read nor written. On failure both
// arrays are left partly reduced.
template <int N> bool invertMatrix(double* a, int n, double* inverse)
{
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            inverse[r * N + c] = r == c ? 1.0 : 0.0;

    for (int i = 0; i < n; ++i)
    {
        // Pivoting is required, not just more accurate: the source row of the nodal system starts
        // with a zero on its diagonal.
        int pivot = i;
        double largest = std::abs(a[i * N + i]);
        for (int r = i + 1; r < n; ++r)
            if (std::abs(a[r * N + i]) > largest)
            {
                largest = std::abs(a[r * N + i]);
                pivot = r;
            }
        if (isZero(a[pivot * N + i]))
            return false;

        if (pivot != i)
            for (int c = 0; c < n; ++c)
            {
                std::swap(a[i * N + c], a[pivot * N + c]);
                std::swap(inverse[i * N + c], inverse[pivot * N + c]);
            }

        const double scale = 1.0 / a[i * N + i];
        for (int c = 0; c < n; ++c)
        {
            a[i * N + c] *= scale;
            inverse[i * N + c] *= scale;
        }

        for (int j = 0; j < n; ++j)
        {
            // Copied because the loop below clears this entry at c == i while later columns still
            // need the old value. Rows above the pivot are cleared too, so no back substitution
            // follows.
            const double factor = a[j * N + i];
            if (j == i || isZero(factor))
                continue;
            for (int c = 0; c < n; ++c)
            {
                a[j * N + c] -= factor * a[i * N + c];
                inverse[j * N + c] -= factor * inverse[i * N + c];
            }
        }
    }
    return true;
}

// The definition lives in this source file, so other files can link only to the strides
// instantiated here. Another stride needs a line here and one in the header.
template bool invertMatrix<16>(double*, int, double*);
template bool invertMatrix<41>(double*, int, double*);

// Reactive parts become conductances with history currents, and one inversion of the nodal matrix
// then gives the node voltages for a unit of each state, of the source and of each port current.
// Differences of those voltages fill the matrices. scratch is working memory, so two calls must
// not share it at the same time.
bool discretise(const Netlist& net, double rate, StateSpace& out, DiscretiseScratch& scratch)
{
    constexpr int ns = DiscretiseScratch::systemSize;
    constexpr int nl = DiscretiseScratch::inductanceSize;
    constexpr int tc = DiscretiseScratch::transferColumns;

    const int d = net.nodeCount;
    const int nc = net.capacitorCount;
    const int ni = net.inductorCount;
    const int n = nc + ni;
    const int m = net.portCount;
    // nodeCount includes ground, so 2 is the least with a real node. The negated comparison
    // refuses a not-a-number rate along with zero and negative ones. out is still untouched here.
    if (d < 2 || d > ns || n > StateSpace::maxStates || m > StateSpace::maxPorts || ! (rate > 0.0))
        return false;

    const double period = 1.0 / rate;
    double* s = scratch.system.data();
    double* q = scratch.systemInverse.data();
    double* gamma = scratch.inductanceInverse.data();
    double* p = scratch.transfer.data();
    std::array<double, Netlist::maxCapacitors> capacitorConductance{};

    // Rows and columns 0 .. d-2 are nodes 1 .. d-1; row and column d-1 is the
    // source current.
    const int source = d - 1;
    std::fill(s, s + ns * ns, 0.0);
    // Ground, node 0, is the reference and has no row or column, so entries touching it are
    // dropped. A 1 kOhm resistor from node 2 to ground leaves a single 0.001 at row 1, column 1.
    auto add = [s](int nodeA, int nodeB, double g)
    {
        if (nodeA > 0 && nodeB > 0)
            s[(nodeA - 1) * ns + (nodeB - 1)] += g;
    };
    auto stamp = [&add](int a, int b, double g)
    {
        add(a, a, g);
        add(b, b, g);
        add(a, b, -g);
        add(b, a, -g);
    };

    for (int j = 0; j < net.resistorCount; ++j)
    {
        const auto& r = net.resistors[static_cast<std::size_t>(j)];
        stamp(r.a, r.b, 1.0 / r.value);
    }
    for (int j = 0; j < nc; ++j)
    {
        const auto& c = net.capacitors[static_cast<std::size_t>(j)];
        // The trapezoidal rule turns a capacitor into a conductance 2C/T beside a history current:
        // 1 uF at 48 kHz gives 0.096 S. The state update below needs the value again.
        capacitorConductance[static_cast<std::size_t>(j)] = 2.0 * c.value / period;
        stamp(c.a, c.b, capacitorConductance[static_cast<std::size_t>(j)]);
    }

    if (ni > 0)
    {
        double* l = scratch.inductance.data();
        for (int j = 0; j < ni; ++j)
            for (int k = 0; k < ni; ++k)
            {
                // Mutual inductance is the coupling times the geometric mean: 4 H and 1 H coupled
                // at 0.5 share 1 H. The diagonal of coupling is not read.
                const double lj = net.inductors[static_cast<std::size_t>(j)].value;
                const double lk = net.inductors[static_cast<std::size_t>(k)].value;
                l[j * nl + k] = j == k ? lj
                                       : net.coupling[static_cast<std::size_t>(j)][static_cast<std::size_t>(k)] *
                                             std::sqrt(lj * lk);
            }
        // Perfect coupling is singular: 4 H and 1 H at coupling 1 give rows (4, 2) and (2, 1),
        // whose second pivot is 0.
        if (! invertMatrix<nl>(l, ni, gamma))
            return false;
        // From here on gamma is the companion conductance, T/2 times the inverse inductance; both
        // the stamps and the state update rely on this scaling.
        for (int j = 0; j < ni; ++j)
            for (int k = 0; k < ni; ++k)
                gamma[j * nl + k] *= period / 2.0;

        for (int j = 0; j < ni; ++j)
            for (int k = 0; k < ni; ++k)
            {
                // Entry j, k is the current in inductor j caused by the voltage across inductor k,
                // hence rows from j and columns from k. With j == k it is the plain two-terminal
                // stamp.
                const auto& lj = net.inductors[static_cast<std::size_t>(j)];
                const auto& lk = net.inductors[static_cast<std::size_t>(k)];
                const double g = gamma[j * nl + k];
                add(lj.a, lk.a, g);
                add(lj.b, lk.b, g);
                add(lj.a, lk.b, -g);
                add(lj.b, lk.a, -g);
            }
    }

    for (int j = 0; j < d; ++j)
        s[source * ns + j] = s[j * ns + source] = 0.0;
    // The source row forces the input node to the source voltage, and the matching column feeds
    // the source current into that node's balance. The input node must not be ground, which has no
    // column here.
    s[source * ns + (net.inputNode - 1)] = 1.0;
    s[(net.inputNode - 1) * ns + source] = 1.0;

    // Ports are not stamped, so a node other than the input with nothing but ports on it leaves a
    // zero row and fails here.
    if (! invertMatrix<ns>(s, d, q))
        return false;

    // Node responses to a unit history current of each state, a unit source
    // voltage and a unit current of each port.
    for (int r = 0; r < d; ++r)
    {
        auto response = [q, r](int node) { return node == 0 ? 0.0 : q[r * ns + (node - 1)]; };
        double* row = p + r * tc;
        int col = 0;
        for (int j = 0; j < nc; ++j)
        {
            const auto& c = net.capacitors[static_cast<std::size_t>(j)];
            // A capacitor's history current enters at a and leaves at b. An inductor's history
            // current and a port's current run the other way, hence the swapped terminals in the
            // loops below.
            row[col++] = response(c.a) - response(c.b);
        }
        for (int j = 0; j < ni; ++j)
        {
            const auto& l = net.inductors[static_cast<std::size_t>(j)];
            row[col++] = response(l.b) - response(l.a);
        }
        row[col++] = q[r * ns + source];
        for (int j = 0; j < m; ++j)
        {
            const auto& port = net.ports[static_cast<std::size_t>(j)];
            row[col++] = response(port.b) - response(port.a);
        }
    }

    out = StateSpace{};
    out.stateCount = n;
    out.portCount = m;
    // Each pass fills one column of the matrices, in the order the transfer rows were written.
    // With 3 states and 2 ports, c = 0 to 2 are states, 3 is the input, and 4 and 5 are ports 0
    // and 1.
    for (int c = 0; c <= n + m; ++c)
    {
        auto at = [p, c](int node) { return node == 0 ? 0.0 : p[(node - 1) * tc + c]; };
        auto across = [&at](int a, int b) { return at(a) - at(b); };

        for (int j = 0; j < n; ++j)
        {
            double value = 0.0;
            if (j < nc)
            {
                const auto& cap = net.capacitors[static_cast<std::size_t>(j)];
                // The capacitor current is Gv - x and the next history is Gv plus that current, so
                // 2Gv - x. This is the 2Gv; the -x is the -1 on the diagonal below.
                value = 2.0 * capacitorConductance[static_cast<std::size_t>(j)] * across(cap.a, cap.b);
            }
            else
            {
                const int jl = j - nc;
                double sum = 0.0;
                for (int k = 0; k < ni; ++k)
                {
                    const auto& lk = net.inductors[static_cast<std::size_t>(k)];
                    // The inductor current is gamma v + x, and adding gamma v once more gives the
                    // next history, hence +1 on the diagonal. The sum covers the other inductors
                    // because coupling lets their voltages drive this current.
                    sum += gamma[jl * nl + k] * across(lk.a, lk.b);
                }
                value = 2.0 * sum;
            }
            const auto row = static_cast<std::size_t>(j);
            if (c < n)
                out.a[row][static_cast<std::size_t>(c)] = value + (c == j ? (j < nc ? -1.0 : 1.0) : 0.0);
            else if (c == n)
                out.b[row] = value;
            else
                out.c[row][static_cast<std::size_t>(c - n - 1)] = value;
        }

        for (int j = 0; j < m; ++j)
        {
            const auto& port = net.ports[static_cast<std::size_t>(j)];
            const double value = across(port.a, port.b);
            const auto row = static_cast<std::size_t>(j);
            if (c < n)
                out.g[row][static_cast<std::size_t>(c)] = value;
            else if (c == n)
                out.h[row] = value;
            else
                out.k[row][static_cast<std::size_t>(c - n - 1)] = value;
        }

        const double y = at(net.outputNode);
        if (c < n)
            out.d[static_cast<std::size_t>(c)] = y;
        else if (c == n)
            out.e = y;
        else
            out.f[static_cast<std::size_t>(c - n - 1)] = y;
    }

    for (int j = 0; j < m; ++j)
    {
        out.is[static_cast<std::size_t>(j)] = net.ports[static_cast<std::size_t>(j)].is;
        out.nVt[static_cast<std::size_t>(j)] = net.ports[static_cast<std::size_t>(j)].nVt;
    }
    return isFinite(out);
}

// Solves (zI - A) X = B on the unit circle and returns D X + E. C, F and the port matrices are not
// read, so the result holds for zero port currents.
std::complex<double> frequencyResponse(const StateSpace& model, double hz, double rate)
{
    constexpr int capacity = 8;
    const int n = model.stateCount;
    if (n == 0)
        return {model.e, 0.0};
    if (n > capacity)
        return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};

    const double omega = 2.0 * std::numbers::pi * hz / rate;
    // At hz = 0 this is 1, and at a quarter of the rate it is i.
    const Complex z{std::cos(omega), std::sin(omega)};

    // [zI - A | B], reduced to diagonal form.
    std::array<std::array<Complex, capacity + 1>, capacity> sys{};
    for (int r = 0; r < n; ++r)
    {
        const auto row = static_cast<std::size_t>(r);
        for (int c = 0; c < n; ++c)
        {
            const auto col = static_cast<std::size_t>(c);
            sys[row][col] = (r == c ? z : Complex{}) - model.a[row][col];
        }
        sys[row][static_cast<std::size_t>(n)] = model.b[row];
    }

    for (int i = 0; i < n; ++i)
    {
        const auto pivotCol = static_cast<std::size_t>(i);
        int pivot = i;
        double largest = std::abs(sys[pivotCol][pivotCol]);
        for (int r = i + 1; r < n; ++r)
            if (std::abs(sys[static_cast<std::size_t>(r)][pivotCol]) > largest)
            {
                largest = std::abs(sys[static_cast<std::size_t>(r)][pivotCol]);
                pivot = r;
            }
        if (pivot != i)
            std::swap(sys[pivotCol], sys[static_cast<std::size_t>(pivot)]);

        for (int r = 0; r < n; ++r)
        {
            if (r == i)
                continue;
            const auto row = static_cast<std::size_t>(r);
            // There is no separate singularity test: a zero pivot makes divide return
            // not-a-number, which carries through to the response.
            const Complex factor = divide(sys[row][pivotCol], sys[pivotCol][pivotCol]);
            for (int c = i; c <= n; ++c)
                sys[row][static_cast<std::size_t>(c)] -= factor * sys[pivotCol][static_cast<std::size_t>(c)];
        }
    }

    Complex response{model.e, 0.0};
    for (int k = 0; k < n; ++k)
    {
        const auto row = static_cast<std::size_t>(k);
        // The pivot rows were never scaled to 1, so each unknown is its right-hand side over its
        // diagonal.
        response += model.d[row] * divide(sys[row][static_cast<std::size_t>(n)], sys[row][row]);
    }
    return response;
}

MainModel::MainModel()
{
    clearState();
    // Unused ports stay at zero volts: no current, an identity row in the Jacobian.
    nVt.fill(1.0f);
    reciprocalNvt.fill(1.0f);
    // With this limit limitVoltage never alters the voltage of an unused port.
    vcrit.fill(std::numeric_limits<float>::max());
}

bool MainModel::load(const StateSpace& model)
{
    const int n = model.stateCount;
    const int ports = model.portCount;
    // Must stay ahead of the first write, so that a refused description leaves the running circuit
    // as it was.
    if (n < 0 || n > stateCapacity || ports < 0 || ports > portCapacity)
        return false;

    for (auto& row : m)
        row.fill(0.0f);
    auto idx = [](int value) { return static_cast<std::size_t>(value); };
    // Port and input columns keep fixed places however many states are used. The gaps stay zero,
    // so step can run the full product without any counts.
    constexpr int inputColumn = size - 1;
    constexpr int outputRow = size - 1;

    for (int row = 0; row < n; ++row)
    {
        for (int c = 0; c < n; ++c)
            at(row, c) = static_cast<float>(model.a[idx(row)][idx(c)]);
        for (int p = 0; p < ports; ++p)
            at(row, stateCapacity + p) = static_cast<float>(model.c[idx(row)][idx(p)]);
        at(row, inputColumn) = static_cast<float>(model.b[idx(row)]);
    }
    // The next sample's prediction of the port voltages comes out of the same
    // product that advances the states.
    for (int p = 0; p < ports; ++p)
    {
        const int row = stateCapacity + p;
        // Putting the next state into G x gives the rows GA, GC and GB. The sums run in double and
        // are rounded once.
        const auto& gRow = model.g[idx(p)];
        for (int c = 0; c < n; ++c)
        {
            double sum = 0.0;
            for (int j = 0; j < n; ++j)
                sum += gRow[idx(j)] * model.a[idx(j)][idx(c)];
            at(row, c) = static_cast<float>(sum);
        }
        for (int q = 0; q < ports; ++q)
        {
            double sum = 0.0;
            for (int j = 0; j < n; ++j)
                sum += gRow[idx(j)] * model.c[idx(j)][idx(q)];
            at(row, stateCapacity + q) = static_cast<float>(sum);
        }
        double sum = 0.0;
        for (int j = 0; j < n; ++j)
            sum += gRow[idx(j)] * model.b[idx(j)];
        at(row, inputColumn) = static_cast<float>(sum);
    }
    for (int c = 0; c < n; ++c)
        at(outputRow, c) = static_cast<float>(model.d[idx(c)]);
    for (int p = 0; p < ports; ++p)
        at(outputRow, stateCapacity + p) = static_cast<float>(model.f[idx(p)]);
    at(outputRow, inputColumn) = static_cast<float>(model.e);

    for (int p = 0; p < portCapacity; ++p)
    {
        const auto pi = idx(p);
        g[pi].fill(0.0f);
        k[pi].fill(0.0f);
        if (p < ports)
        {
            for (int c = 0; c < n; ++c)
                g[pi][idx(c)] = static_cast<float>(model.g[pi][idx(c)]);
            for (int q = 0; q < ports; ++q)
                k[pi][idx(q)] = static_cast<float>(model.k[pi][idx(q)]);
            const double portIs = model.is[pi];
            const double portNvt = model.nVt[pi];
            h[pi] = static_cast<float>(model.h[pi]);
            is[pi] = static_cast<float>(portIs);
            nVt[pi] = static_cast<float>(portNvt);
            reciprocalNvt[pi] = static_cast<float>(1.0 / portNvt);
            isOverNvt[pi] = static_cast<float>(portIs / portNvt);
            // The voltage where the diode curve bends most sharply, above which limitVoltage may
            // act. nVt 0.05 and is 1e-9 give about 0.87 V. Both parameters must be above zero.
            vcrit[pi] = static_cast<float>(portNvt * std::log(portNvt / (std::numbers::sqrt2 * portIs)));
        }
        else
        {
            h[pi] = is[pi] = isOverNvt[pi] = 0.0f;
            nVt[pi] = reciprocalNvt[pi] = 1.0f;
            vcrit[pi] = std::numeric_limits<float>::max();
            // Otherwise a later circuit with more ports would start its solve from a stale
            // voltage.
            v[pi] = i[pi] = 0.0f;
        }
    }

    // Continue from the present circuit state with the new matrices.
    for (int p = 0; p < portCapacity; ++p)
    {
        // r must equal G x for the matrices in use. It was formed with the previous G, so without
        // this the first step after a load would solve against the old circuit.
        double sum = 0.0;
        for (int c = 0; c < stateCapacity; ++c)
            sum += static_cast<double>(g[idx(p)][idx(c)]) * static_cast<double>(x[idx(c)]);
        r[idx(p)] = static_cast<float>(sum);
    }
    return true;
}

// r goes with x because it is derived from it, and v because the next solve starts from it.
void MainModel::clearState()
{
    x.fill(0.0f);
    v.fill(0.0f);
    r.fill(0.0f);
    i.fill(0.0f);
    u = 0.0f;
    iterations = 0;
}

// Finds v = p + K i(v) for the ports together, starting from the previous sample's voltages. The
// results stay in v, i and iterations. Nothing signals a failure to converge: at maxIterations the
// last iterate stands.
void MainModel::solvePorts(const std::array<float, portCapacity>& p)
{
    constexpr int np = portCapacity;
    std::array<float, np> f{};
    std::array<float, np> slope{};

    int iteration = 0;
    while (iteration < maxIterations)
    {
        ++iteration;
#pragma GCC unroll 4
        for (std::size_t q = 0; q < np; ++q)
        {
            // Bounds the exponentials near 5.5e34, within the range of a float.
            const float c = std::clamp(v[q] * reciprocalNvt[q], -80.0f, 80.0f);
            const float up = fastExp(c);
            const float down = fastExp(-c);
            // Two opposed diodes: the current is odd in v and zero at zero volts. slope is its
            // derivative, so a change to one needs the matching change to the other.
            f[q] = is[q] * (up - down);
            slope[q] = isOverNvt[q] * (up + down);
        }

        std::array<std::array<float, np>, np> jacobian{};
        std::array<float, np> delta{};
#pragma GCC unroll 4
        for (std::size_t row = 0; row < np; ++row)
        {
            float kf = 0.0f;
#pragma GCC unroll 4
            for (std::size_t col = 0; col < np; ++col)
            {
                // The residual is v - p - K f(v), so its derivative is the identity minus K with
                // each column scaled by that port's slope.
                jacobian[row][col] = (row == col ? 1.0f : 0.0f) - k[row][col] * slope[col];
                kf += k[row][col] * f[col];
            }
            delta[row] = -(v[row] - p[row] - kf);
        }

        // The Jacobian is diagonally dominant for passive ports, so no pivoting.
        std::array<float, np> reciprocalPivot{};
#pragma GCC unroll 4
        for (std::size_t col = 0; col < np; ++col)
        {
            reciprocalPivot[col] = 1.0f / jacobian[col][col];
#pragma GCC unroll 4
            for (std::size_t row = col + 1; row < np; ++row)
            {
                const float factor = jacobian[row][col] * reciprocalPivot[col];
#pragma GCC unroll 4
                for (std::size_t c = col; c < np; ++c)
                    jacobian[row][c] -= factor * jacobian[col][c];
                delta[row] -= factor * delta[col];
            }
        }
#pragma GCC unroll 4
        // The test reads row before the decrement, so the unsigned index visits 3, 2, 1, 0 and
        // stops.
        for (std::size_t row = np; row-- > 0;)
        {
            float sum = delta[row];
#pragma GCC unroll 4
            for (std::size_t c = row + 1; c < np; ++c)
                sum -= jacobian[row][c] * delta[c];
            delta[row] = sum * reciprocalPivot[row];
        }

        float largestStep = 0.0f;
#pragma GCC unroll 4
        for (std::size_t q = 0; q < np; ++q)
        {
            const float next = limitVoltage(v[q] + delta[q], v[q], nVt[q], vcrit[q]);
            // Moves the current along the tangent instead of evaluating the exponentials again.
            // When the limiter did not act, v and f then satisfy the linear circuit equation up to
            // rounding.
            f[q] += (next - v[q]) * slope[q];
            largestStep = std::max(largestStep, std::abs(next - v[q]));
            v[q] = next;
        }
        // The comparison is strict, so a tolerance of zero always runs to maxIterations.
        if (tolerance > largestStep)
            break;
    }
    iterations = iteration;
    i = f;
}

// The order matters: the port currents must be solved first, because the product needs them beside
// the states from before this sample. r already holds G x from the previous step, so adding H u
// completes the prediction.
float MainModel::step(float input)
{
    std::array<float, portCapacity> p{};
    for (std::size_t q = 0; q < portCapacity; ++q)
        p[q] = h[q] * input + r[q];
    solvePorts(p);

    std::array<float, size> state{};
    std::copy(x.begin(), x.end(), state.begin());
    std::copy(i.begin(), i.end(), state.begin() + stateCapacity);
    state[size - 1] = input;
    u = input;

    // Every row sums its terms in column order, the same as a row-by-row product.
    std::array<float, paddedRows> next{};
    for (std::size_t c = 0; c < size; ++c)
    {
        const float s = state[c];
        const auto& column = m[c];
        for (std::size_t row = 0; row < paddedRows; ++row)
            next[row] += column[row] * s;
    }
    // The port rows become r for the next sample; the rows past the output are padding and are
    // ignored.
    std::copy(next.begin(), next.begin() + stateCapacity, x.begin());
    std::copy(next.begin() + stateCapacity, next.begin() + stateCapacity + portCapacity, r.begin());
    return next[size - 1];
}

// Reads only A, B, D and E; the port parts of the description are ignored. The states in x are
// kept, and a refused description changes nothing.
bool ReferenceModel::load(const StateSpace& model)
{
    const int n = model.stateCount;
    if (n < 0 || n > stateCapacity)
        return false;
    for (auto& row : m)
        row.fill(0.0f);
    for (int r = 0; r < n; ++r)
    {
        const auto row = static_cast<std::size_t>(r);
        for (int c = 0; c < n; ++c)
            at(r, c) = static_cast<float>(model.a[row][static_cast<std::size_t>(c)]);
        at(r, stateCapacity) = static_cast<float>(model.b[row]);
    }
    for (int c = 0; c < n; ++c)
        at(stateCapacity, c) = static_cast<float>(model.d[static_cast<std::size_t>(c)]);
    at(stateCapacity, stateCapacity) = static_cast<float>(model.e);
    return true;
}

void ReferenceModel::clearState()
{
    x.fill(0.0f);
    u = 0.0f;
}

// With no ports to solve, one product gives both the output and the next states. The output uses
// the states from before the advance.
float ReferenceModel::step(float input)
{
    std::array<float, size> state{};
    std::copy(x.begin(), x.end(), state.begin());
    state[stateCapacity] = input;
    u = input;
    std::array<float, paddedRows> next{};
    for (std::size_t c = 0; c < size; ++c)
    {
        const float s = state[c];
        const auto& column = m[c];
        for (std::size_t row = 0; row < paddedRows; ++row)
            next[row] += column[row] * s;
    }
    std::copy(next.begin(), next.begin() + stateCapacity, x.begin());
    return next[stateCapacity];
}
} // namespace halvek::fx::magneto
