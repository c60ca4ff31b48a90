/*
 * Lays out the passive circuit as a list of elements and scales each branch to its diode type. A
 * build starts from an empty netlist with five fixed nodes, adds the signal path and, unless it is
 * the reference, three band branches and the overall branch, then couples the transformer
 * windings. Choices change element values and leave the element count alone, so the main circuit
 * keeps one state layout across all settings.
 */
#include "fx/modules/MagnetoCircuit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace halvek::fx::magneto
{
namespace
{
constexpr double openOhms = 1e9;    // a switch that is off, and the bleed that keeps a node from floating
constexpr double shortOhms = 0.001; // a switch that is on
constexpr double windingHenries = 10.0;
constexpr double lineOhms = 600.0;
constexpr double loadOhms = 10000.0;
// At exactly 1 the inductance matrix of the windings would be singular.
constexpr double windingCoupling = 0.9999;
constexpr double bandTurnsImpedance = 1265.0485436893205; // 1303 / 1.03
constexpr double overallImpedance = 582.5242718446602;    // 600 / 1.03
// Forward voltage of the "Silicon" diode at 1 mA, the reference of the normaliser.
const double siliconForwardVoltage = std::log(396826.39682539686) * 0.045315349977647974 + 0.000568;
} // namespace

// Solves the exponential diode law for its voltage and adds the drop over the series resistance;
// the silicon row gives about 0.585 V.
double forwardVoltage(const DiodeType& diode)
{
    return diode.n * thermalVoltage * std::log(0.001 / diode.is + 1.0) + diode.rs * 0.001;
}

// The LED row comes out near 2.86, so its windings get that many times more turns than silicon's.
double diodeNormaliser(int character)
{
    return forwardVoltage(diodeTypes[static_cast<std::size_t>(std::clamp(character, 0, 4))]) / siliconForwardVoltage;
}

// Element arrays keep their old contents behind the zeroed counts; coupling has no count and must
// be wiped. Nodes 0 to 4 are reserved, so the first new node is 5.
void Netlist::clear()
{
    resistorCount = capacitorCount = inductorCount = portCount = 0;
    for (auto& row : coupling)
        row.fill(0.0);
    nodeCount = 5;
    inputNode = 1;
    outputNode = 4;
}

void Netlist::addResistor(int a, int b, double ohms)
{
    if (resistorCount < maxResistors)
        resistors[static_cast<std::size_t>(resistorCount++)] = {a, b, ohms};
}

void Netlist::addCapacitor(int a, int b, double farads)
{
    if (capacitorCount < maxCapacitors)
        capacitors[static_cast<std::size_t>(capacitorCount++)] = {a, b, farads};
}

int Netlist::addInductor(int a, int b, double henries)
{
    if (inductorCount >= maxInductors)
        return -1;
    inductors[static_cast<std::size_t>(inductorCount)] = {a, b, henries};
    return inductorCount++;
}

// Ports are filled in call order, low, mid, high, overall, which the activity weights rely on. The
// capacity check precedes newNode, so a refused diode leaves no unconnected node behind.
void Netlist::addDiode(int node, const DiodeType& diode)
{
    if (portCount >= maxPorts)
        return;
    const int p = newNode();
    addResistor(node, p, std::max(diode.rs, 1e-6));
    ports[static_cast<std::size_t>(portCount++)] = {p, 0, diode.is, diode.n * thermalVoltage};
}

void Netlist::build(const CircuitValues& values, bool reference)
{
    clear();
    constexpr double twoPi = 2.0 * std::numbers::pi;

    std::array<int, 6> windings{};
    int windingCount = 0;

    addResistor(1, 2, values.source);
    const int lowCutNode = newNode();
    if (values.lowCut == 1 || values.lowCut == 2)
    {
        // Third-order high-pass section for 600 ohms.
        const double w = twoPi * (values.lowCut == 1 ? 30.0 : 60.0);
        addCapacitor(2, lowCutNode, 1.0 / (w * lineOhms));
        addInductor(lowCutNode, 0, lineOhms / (2.0 * w));
        addCapacitor(lowCutNode, 3, 1.0 / (w * lineOhms));
    }
    else
    {
        // Values far outside the audio band keep the element count and the state
        // layout the same whether the low cut is in or not.
        addCapacitor(2, lowCutNode, 1.0);
        addInductor(lowCutNode, 0, 10000.0);
        addCapacitor(lowCutNode, 3, 1.0);
    }
    addResistor(3, 0, lineOhms);
    windings[static_cast<std::size_t>(windingCount++)] = addInductor(3, 0, windingHenries);
    windings[static_cast<std::size_t>(windingCount++)] = addInductor(4, 0, windingHenries);
    addResistor(4, 0, loadOhms);

    if (! reference)
    {
        const int character = std::clamp(values.character, 0, 4);
        const DiodeType& diode = diodeTypes[static_cast<std::size_t>(character)];
        const double w = diodeNormaliser(character);

        for (const auto& band : values.bands)
        {
            const double a = w * band.gain;
            const int winding = newNode();
            windings[static_cast<std::size_t>(windingCount++)] = addInductor(winding, 0, windingHenries * a * a);
            addResistor(winding, 0, openOhms);

            // Every branch impedance scales with the square of the turns ratio, so
            // the load seen from the primary stays put while the diode voltage grows.
            const double d = (a / 2.0) * (a / 2.0);
            const double w0 = twoPi * band.freq;
            const double n = band.q * bandTurnsImpedance;
            // The two calls after this one reserve e + 1 and e + 2, so nothing may create a node
            // in between.
            const int e = newNode();
            newNode();
            newNode();
            // The inductor and capacitor resonate at w0 whatever d is: 1000 Hz and a Q of 1.5 give
            // 0.302 H and 83.9 nF at d = 1.
            addInductor(winding, e, (n / w0) * d);
            addResistor(e, e + 1, band.mode == bandOff ? openOhms : 100.0 * d);
            addCapacitor(e + 1, e + 2, 1.0 / (w0 * n) / d);
            // EQ mode shorts the diode node to ground, leaving a linear resonator; off mode opens
            // the series resistor instead.
            addResistor(e + 2, 0, band.mode == bandEq ? shortOhms : openOhms);
            addDiode(e + 2, diode);
        }

        const double ao = w * values.overallGain;
        const int winding = newNode();
        windings[static_cast<std::size_t>(windingCount++)] = addInductor(winding, 0, windingHenries * ao * ao);
        addResistor(winding, 0, openOhms);
        const double z = ao * ao * overallImpedance;
        const int row = values.overallMode == overallTilt ? 1 : values.overallMode == overallTop ? 2 : 0;
        const OverallNetwork& net = overallNetworks[static_cast<std::size_t>(row)];
        int previous = newNode();
        addResistor(winding, previous, values.overallMode == overallOff ? openOhms : z * net.r0);
        for (std::size_t k = 0; k < 5; ++k)
        {
            const int next = newNode();
            // Each step puts a resistor and a capacitor in parallel between neighbouring nodes.
            // Dividing the capacitance by z scales its impedance like the resistance.
            addResistor(previous, next, z * net.r[k]);
            addCapacitor(previous, next, net.c[k] / z);
            previous = next;
        }
        addResistor(previous, 0, openOhms);
        addDiode(previous, diode);
    }

    // Each pair of windings is coupled in both directions; the low cut and band series inductors
    // are not in the list and keep zero.
    for (int i = 0; i < windingCount; ++i)
        for (int j = 0; j < windingCount; ++j)
            if (i != j && windings[static_cast<std::size_t>(i)] >= 0 && windings[static_cast<std::size_t>(j)] >= 0)
                coupling[static_cast<std::size_t>(windings[static_cast<std::size_t>(i)])]
                        [static_cast<std::size_t>(windings[static_cast<std::size_t>(j)])] = windingCoupling;
}
} // namespace halvek::fx::magneto
