#pragma once

#include <array>

namespace halvek::fx::magneto
{
// Boltzmann's constant times 300.15 K over the elementary charge, in volts.
inline constexpr double thermalVoltage = 0.025864925786328753;

struct DiodeType
{
    const char* name;
    double is; // saturation current, A
    double n;  // emission coefficient
    double rs; // series resistance, ohm
};

// Indexed by the "character" choice.
inline constexpr std::array<DiodeType, 5> diodeTypes{{
    {"Schottky", 5e-8, 1.05, 5.0},
    {"Germanium", 1e-7, 1.6, 20.0},
    {"Silicon", 2.52e-9, 1.752, 0.568},
    {"Silicon x2", 2.52e-9, 3.504, 1.136},
    {"LED", 1e-17, 2.0, 5.0},
}};

// Resistance and capacitance factors of the overall branch's ladder, scaled by
// the branch impedance. Row 0 serves "Off" and "Flat", 1 "Tilt", 2 "Top".
struct OverallNetwork
{
    double r0;
    std::array<double, 5> r;
    std::array<double, 5> c;
};

inline constexpr std::array<OverallNetwork, 3> overallNetworks{{
    {1.0, {0.0001, 0.0001, 0.0001, 0.0001, 0.0001}, {10.0, 10.0, 10.0, 10.0, 10.0}},
    {0.1585563536256911,
     {6.973083034356638, 1.6064464205060032, 0.7192415075215194, 0.33700010984556517, 0.16207552743079956},
     {0.0013310882160281975, 0.0010158543865556042, 0.0005068935999047273, 0.0002439378308353216,
      0.0001086760312864225}},
    {0.033949654936533555,
     {59.80882813389877, 2.3769859709162584, 0.6068411407746375, 0.169396794506416, 0.047296120963362255},
     {0.00030728798437426716, 0.0009148489963982195, 0.0007760699790652331, 0.0006142988266332734,
      0.00046939172523553747}},
}};

enum BandMode
{
    bandClip = 0,
    bandEq = 1,
    bandOff = 2
};

enum OverallMode
{
    overallOff = 0,
    overallFlat = 1,
    overallTilt = 2,
    overallTop = 3
};

// Circuit values derived from the applied settings at every rebuild.
struct CircuitValues
{
    struct Band
    {
        int mode = bandClip;
        double freq = 1000.0; // Hz
        double gain = 2.0;    // winding gain, 2 * 10^(amount/20)
        double q = 1.5;
    };

    double source = 600.0; // ohm
    int lowCut = 0;        // 0 off, 1 30 Hz, 2 60 Hz
    int character = 2;     // row of diodeTypes
    std::array<Band, 3> bands{};
    int overallMode = overallOff;
    double overallGain = 1.5; // 1.5 * 10^(amount/20)
};

// Forward voltage of a diode at 1 mA, in volts.
double forwardVoltage(const DiodeType& diode);

// Winding scale that keeps the clipping level referred to the primary about the
// same across diode types: 1 for "Silicon".
double diodeNormaliser(int character);

// The passive circuit as a fixed-capacity netlist. Node 0 is ground; 1 the
// input, 2 the far side of the source resistance, 3 the primary winding, 4 the
// output winding; further nodes are numbered in creation order.
struct Netlist
{
    static constexpr int maxResistors = 48;
    static constexpr int maxCapacitors = 16;
    static constexpr int maxInductors = 16;
    static constexpr int maxPorts = 4;
    static constexpr int maxNodes = 41;

    struct Element
    {
        int a = 0;
        int b = 0;
        double value = 0.0; // ohm, farad or henry
    };

    // A symmetric pair of diodes: current is * (exp(v/nVt) - exp(-v/nVt)) from a to b.
    struct Port
    {
        int a = 0;
        int b = 0;
        double is = 0.0;  // A
        double nVt = 0.0; // V
    };

    std::array<Element, maxResistors> resistors{};
    std::array<Element, maxCapacitors> capacitors{};
    std::array<Element, maxInductors> inductors{};
    std::array<std::array<double, maxInductors>, maxInductors> coupling{};
    std::array<Port, maxPorts> ports{};
    int resistorCount = 0;
    int capacitorCount = 0;
    int inductorCount = 0;
    int portCount = 0;
    int nodeCount = 5;
    int inputNode = 1;
    int outputNode = 4;

    void clear();
    // The reference variant is the signal path alone, without the band and
    // overall branches.
    void build(const CircuitValues& values, bool reference);
    // A series resistor to a new node and a diode pair from there to ground.
    void addDiode(int node, const DiodeType& diode);

private:
    int newNode() { return nodeCount++; }
    void addResistor(int a, int b, double ohms);
    void addCapacitor(int a, int b, double farads);
    int addInductor(int a, int b, double henries);
};
} // namespace halvek::fx::magneto
