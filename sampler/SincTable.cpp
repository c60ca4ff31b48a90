#include "sampler/SincTable.h"

#include "platform/ProcessServices.h"
#include "platform/UsableCores.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace halvek::sampler
{
namespace
{
constexpr std::size_t alignment = 32;
constexpr double pi = 3.14159265358979323846;

// The Kaiser window of every row and tap of a table with this half width and beta (rows of 2 x half taps). It
// does not depend on the cutoff, so the tables of a bank share it: it is computed once per process.
const std::vector<double>& kaiserWindow(int half, double beta)
{
    static std::mutex lock;
    // Kept by the process's services, as the banks made from them are.
    using Windows = std::map<std::pair<int, double>, std::unique_ptr<const std::vector<double>>>;
    static Windows& windows = detail::ProcessServices::process().adopt(detail::ProcessServices::sharedRecordsRank,
                                                                       std::make_unique<Windows>());
    const std::lock_guard guard(lock);
    auto& window = windows[{half, beta}];
    if (window == nullptr)
    {
        const double i0b = besselI0(beta);
        const int n = 2 * half;
        auto w = std::make_unique<std::vector<double>>(static_cast<std::size_t>(SincTable::rowCount * n));
        for (int p = 0; p < SincTable::rowCount; ++p)
            for (int j = 0; j < n; ++j)
            {
                const double x = p / double(SincTable::fractions) - (j - half + 1);
                const double u = x / half;
                (*w)[static_cast<std::size_t>(p * n + j)] =
                    std::abs(u) < 1.0 ? besselI0(beta * std::sqrt(1.0 - u * u)) / i0b : 0.0;
            }
        window = std::move(w);
    }
    return *window;
}
} // namespace

double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 49; ++k)
    {
        const double f = x / (2.0 * k);
        term *= f * f;
        sum += term;
    }
    return sum;
}

void SincTable::AlignedFree::operator()(float* p) const
{
    ::operator delete[](p, std::align_val_t(alignment));
}

void SincTable::allocate()
{
    // Rows padded to whole 32-byte lines so that every row keeps the alignment.
    const std::size_t perLine = alignment / sizeof(float);
    rowStride = (static_cast<std::size_t>(taps()) + perLine - 1) / perLine * perLine;
    const std::size_t count = rowStride * rowCount;
    data.reset(static_cast<float*>(::operator new[](count * sizeof(float), std::align_val_t(alignment))));
    std::fill(data.get(), data.get() + count, 0.0f);
}

SincTable::SincTable(double cutoff, int halfWidth, double beta)
    : cut(cutoff), half(std::clamp(halfWidth, 1, maxHalfWidth))
{
    allocate();
    const int n = taps();
    const double* window = kaiserWindow(half, beta).data();
    for (int p = 0; p < rowCount; ++p)
    {
        float* r = data.get() + static_cast<std::size_t>(p) * rowStride;
        double sum = 0.0;
        for (int j = 0; j < n; ++j)
        {
            const double x = p / double(fractions) - (j - half + 1);
            const double w = window[p * n + j];
            const double a = pi * cut * x;
            const double s = x == 0.0 ? 1.0 : std::sin(a) / a;
            r[j] = static_cast<float>(s * cut * w);
            sum += r[j];
        }
        if (sum != 0.0)
            for (int j = 0; j < n; ++j)
                r[j] = static_cast<float>(r[j] / sum);
    }
}

SincTable::SincTable() : cut(1.0), half(2)
{
    allocate();
    for (int p = 0; p < rowCount; ++p)
    {
        const double a = p / double(fractions);
        const double a2 = a * a;
        const double a3 = a2 * a;
        float* r = data.get() + static_cast<std::size_t>(p) * rowStride;
        r[0] = static_cast<float>(a2 - a3 / 2.0 - a / 2.0);
        r[1] = static_cast<float>(1.5 * a3 - 2.5 * a2 + 1.0);
        r[2] = static_cast<float>(2.0 * a2 - 1.5 * a3 + a / 2.0);
        r[3] = static_cast<float>(a3 / 2.0 - a2 / 2.0);
    }
}

double SincTable::bankCutoff(int index)
{
    if (index <= 12)
        return 0.97 * std::pow(2.0, -index / 48.0);
    return 0.97 * std::pow(2.0, -(index - 9) / 12.0);
}

const SincTable::Bank& SincTable::bank()
{
    // Kept by the process's services: an instance a host leaves playing at exit reads on through them.
    static const Bank& tables = detail::ProcessServices::process().adopt(
        detail::ProcessServices::sharedRecordsRank,
        []
        {
            auto made = std::make_unique<Bank>();
            Bank& b = *made;
            b[0].push_back(std::make_unique<SincTable>());
            const int widths[] = {8, 16, 32};
            for (int q = 1; q < 4; ++q)
                b[static_cast<std::size_t>(q)].resize(bankTables);
            // The 102 windowed-sinc tables are independent of one another: they are made on every usable core at once.
            constexpr int count = 3 * bankTables;
            std::atomic<int> next{0};
            std::exception_ptr failure;
            std::mutex failureLock;
            const auto make = [&]
            {
                for (int t = next.fetch_add(1); t < count; t = next.fetch_add(1))
                    try
                    {
                        const int q = 1 + t / bankTables, i = t % bankTables;
                        b[static_cast<std::size_t>(q)][static_cast<std::size_t>(i)] =
                            std::make_unique<SincTable>(bankCutoff(i), widths[q - 1], 8.6);
                    }
                    catch (...)
                    {
                        const std::lock_guard<std::mutex> hold(failureLock);
                        failure = std::current_exception();
                    }
            };
            std::vector<std::thread> helpers;
            for (int h = 1; h < std::min(platform::usableCores(), 8); ++h)
                try
                {
                    helpers.emplace_back(make);
                }
                catch (const std::system_error&)
                {
                    break; // the threads already running make the rest
                }
            make();
            for (auto& helper : helpers)
                helper.join();
            if (failure)
                std::rethrow_exception(failure);
            return made;
        }());
    return tables;
}

int SincTable::pickIndex(std::size_t setSize, double ratio)
{
    // A ratio that is not a number reads through the first table rather than
    // indexing with an undefined conversion.
    if (setSize <= 1 || ! (ratio > 1.0))
        return 0;
    const double semitones = 12.0 * std::log2(ratio);
    const int last = static_cast<int>(setSize) - 1;
    if (semitones <= 3.0)
        return std::min(last, static_cast<int>(std::ceil(4.0 * semitones - 1e-9)));
    const double index = std::ceil(semitones - 1e-9) + 9.0;
    return index >= last ? last : static_cast<int>(index);
}

const SincTable* SincTable::pick(int quality, double ratio)
{
    const auto& set = bank()[static_cast<std::size_t>(std::clamp(quality, 0, 3))];
    return set[static_cast<std::size_t>(pickIndex(set.size(), ratio))].get();
}
} // namespace halvek::sampler
