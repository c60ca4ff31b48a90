#pragma once

#include "fx/modules/MagnetoCircuit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <complex>
#include <cstddef>
#include <cstdint>

namespace halvek::fx::magneto
{
// A discretised circuit (double precision). With input u, port currents i and
// states x:
//   x[k+1] = A x[k] + B u[k] + C i[k]
//   v[k]   = G x[k] + H u[k] + K i[k],   i[k] = f(v[k]) per port
//   y[k]   = D x[k] + E u[k] + F i[k]
// States are the capacitors' then the inductors' history currents, in netlist order.
struct StateSpace
{
    static constexpr int maxStates = 32;
    static constexpr int maxPorts = 4;

    int stateCount = 0;
    int portCount = 0;
    std::array<std::array<double, maxStates>, maxStates> a{};
    std::array<double, maxStates> b{};
    std::array<std::array<double, maxPorts>, maxStates> c{};
    std::array<std::array<double, maxStates>, maxPorts> g{};
    std::array<double, maxPorts> h{};
    std::array<std::array<double, maxPorts>, maxPorts> k{};
    std::array<double, maxStates> d{};
    double e = 0.0;
    std::array<double, maxPorts> f{};
    std::array<double, maxPorts> is{};
    std::array<double, maxPorts> nVt{};
};

// Working space of a discretisation, kept by the owner so that a rebuild
// allocates nothing.
struct DiscretiseScratch
{
    static constexpr int systemSize = Netlist::maxNodes; // nodes but ground, plus the source current
    static constexpr int inductanceSize = Netlist::maxInductors;
    static constexpr int transferColumns = StateSpace::maxStates + 1 + StateSpace::maxPorts;

    std::array<double, systemSize * systemSize> system{};
    std::array<double, systemSize * systemSize> systemInverse{};
    std::array<double, inductanceSize * inductanceSize> inductance{};
    std::array<double, inductanceSize * inductanceSize> inductanceInverse{};
    std::array<double, systemSize * transferColumns> transfer{};
};

// Gauss-Jordan inversion with partial pivoting of the leading n x n block of a
// row-major matrix whose rows are N doubles apart. `a` is overwritten. Returns
// false on an exactly zero pivot.
template <int N> bool invertMatrix(double* a, int n, double* inverse);

extern template bool invertMatrix<16>(double*, int, double*);
extern template bool invertMatrix<41>(double*, int, double*);

// Nodal discrete-K discretisation with trapezoidal companions at `rate` Hz.
// False when an inversion meets a zero pivot or a result is not finite; the
// output is then incomplete and must not be loaded.
bool discretise(const Netlist& netlist, double rate, StateSpace& out, DiscretiseScratch& scratch);

// Complex response of the linear part from u to y at `hz`; for descriptions of at
// most 8 states (the reference circuit).
std::complex<double> frequencyResponse(const StateSpace& model, double hz, double rate);

// Per-sample runtime of the main circuit in single precision, with a Newton
// solve of the coupled diode ports. Audio thread only.
class MainModel
{
public:
    static constexpr int stateCapacity = 20;
    static constexpr int portCapacity = 4;
    static constexpr int size = stateCapacity + portCapacity + 1;
    static constexpr int maxIterations = 100;

    MainModel();

    // Replaces the matrices and keeps the circuit state, so the stream continues
    // with the new circuit. False (and nothing changed) when the description does
    // not fit this model's capacity.
    bool load(const StateSpace& model);
    // Clears the circuit state; the matrices stay.
    void clearState();
    float step(float u);

    void setTolerance(float volts) { tolerance = volts; }
    float getTolerance() const { return tolerance; }
    // Port currents of the last step, A.
    const std::array<float, portCapacity>& portCurrents() const { return i; }
    const std::array<float, portCapacity>& portVoltages() const { return v; }
    const std::array<float, stateCapacity>& states() const { return x; }
    // Iterations the last step's solve took.
    int lastIterations() const { return iterations; }

private:
    void solvePorts(const std::array<float, portCapacity>& p);

    static constexpr std::size_t paddedRows = 28; // a whole number of vector lanes

    float& at(int row, int column) { return m[static_cast<std::size_t>(column)][static_cast<std::size_t>(row)]; }

    // Acts on [x (20); i (4); u]: rows 0-19 the next states, 20-23 the next
    // prediction of the port voltages' state part, 24 the output. Stored by
    // column so that the product runs down whole columns at once.
    std::array<std::array<float, paddedRows>, size> m{};
    std::array<std::array<float, stateCapacity>, portCapacity> g{};
    std::array<std::array<float, portCapacity>, portCapacity> k{};
    std::array<float, portCapacity> h{};
    std::array<float, portCapacity> is{};
    std::array<float, portCapacity> nVt{};
    std::array<float, portCapacity> reciprocalNvt{};
    std::array<float, portCapacity> isOverNvt{};
    std::array<float, portCapacity> vcrit{};

    std::array<float, portCapacity> v{};
    std::array<float, portCapacity> r{};
    std::array<float, stateCapacity> x{};
    std::array<float, portCapacity> i{};
    float u = 0.0f;
    float tolerance = 0.001f; // V
    int iterations = 0;
};

// Per-sample runtime of the linear reference circuit in single precision.
// Audio thread only.
class ReferenceModel
{
public:
    static constexpr int stateCapacity = 8;
    static constexpr int size = stateCapacity + 1;

    bool load(const StateSpace& model);
    void clearState();
    float step(float u);

private:
    static constexpr std::size_t paddedRows = 12;

    float& at(int row, int column) { return m[static_cast<std::size_t>(column)][static_cast<std::size_t>(row)]; }

    // Acts on [x (8); u]: rows 0-7 the next states, 8 the output; stored by column.
    std::array<std::array<float, paddedRows>, size> m{};
    std::array<float, stateCapacity> x{};
    float u = 0.0f;
};

// 2^(x * log2 e) with the power of two built in the exponent field and a
// polynomial for the fraction; exact enough for the diode law and far cheaper
// than the library call.
inline float fastExp(float x)
{
    const float t = std::clamp(x * 1.442695f, -126.0f, 127.0f);
    // floor without the library call: truncate, then step down for negatives.
    int whole = static_cast<int>(t);
    whole -= static_cast<int>(static_cast<float>(whole) > t);
    const float r = t - static_cast<float>(whole);
    const float powerOfTwo = std::bit_cast<float>(static_cast<std::uint32_t>(whole + 127) << 23);
    const float fraction =
        ((((((0.00015404f * r + 0.00133336f) * r + 0.00961813f) * r + 0.05550411f) * r + 0.2402265f) * r + 0.6931472f) *
             r +
         1.0f);
    return powerOfTwo * fraction;
}
} // namespace halvek::fx::magneto
