#include "analysis/Resampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <numeric>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace
{
bool rateAccepted (double rate)
{
    return std::isfinite (rate) && rate >= resamplerMinimumRate && rate <= resamplerMaximumRate;
}

bool ratesMatch (double a, double b)
{
    return std::abs (a - b) < 0.5;
}
} // namespace

ResamplerKernelShape resamplerKernelShape (double sourceRate, double targetRate)
{
    ResamplerKernelShape shape;
    shape.cutoff = std::min (targetRate / sourceRate, 1.0) * 0.95;
    shape.halfWidth = (int) std::ceil (32.0 / shape.cutoff);
    shape.taps = 2 * shape.halfWidth + 1;
    return shape;
}

int64_t resampledLength (int64_t numInputSamples, double sourceRate, double targetRate)
{
    // std::round rounds halves away from zero.
    const double exact = std::round ((double) numInputSamples * targetRate / sourceRate);
    if (! (exact <= (double) std::numeric_limits<int>::max()))
        return -1;
    return std::max<int64_t> (1, (int64_t) exact);
}

std::vector<float> buildResamplerKernelTable (const ResamplerKernelShape& shape)
{
    const int taps = shape.taps;
    const int w = shape.halfWidth;
    const double fc = shape.cutoff;
    const double pi = 3.14159265358979323846;

    std::vector<float> table ((size_t) (resamplerPhaseCount + 1) * (size_t) taps);
    std::vector<double> row ((size_t) taps);

    for (int p = 0; p <= resamplerPhaseCount; ++p)
    {
        double sum = 0.0;
        for (int k = 0; k < taps; ++k)
        {
            const double x = (double) (k - w) - (double) p / (double) resamplerPhaseCount;
            const double window = std::abs (x) < (double) w
                                      ? 0.42 + 0.5 * std::cos (pi * x / w) + 0.08 * std::cos (2.0 * pi * x / w)
                                      : 0.0;
            const double s = pi * fc * x;
            const double sinc = std::abs (s) < 1e-12 ? 1.0 : std::sin (s) / s;
            row[(size_t) k] = fc * sinc * window;
            sum += row[(size_t) k];
        }

        float* out = table.data() + (size_t) p * (size_t) taps;
        for (int k = 0; k < taps; ++k)
            out[k] = (float) (row[(size_t) k] / sum);
    }

    return table;
}

namespace
{
// A kernel table laid out for the inner loop: 1025 phase rows of `stride` floats (the taps, then
// zeros up to a multiple of 8). Tables are shared between calls of the same geometry, so a buffer
// never pays for the sin/cos of its kernel again.
struct KernelTable
{
    ResamplerKernelShape shape;
    int stride = 0;
    std::vector<float> rows;

    const float* row (int phase) const noexcept { return rows.data() + (size_t) phase * (size_t) stride; }
};

constexpr int tapGroup = 8;

// The first 32-byte boundary in a block allocated with tapGroup floats to spare.
inline float* aligned (float* p) noexcept
{
    return reinterpret_cast<float*> ((reinterpret_cast<uintptr_t> (p) + 31u) & ~(uintptr_t) 31u);
}
constexpr size_t tableCacheBudget = 64u << 20; // bytes of tables kept for later calls

std::shared_ptr<const KernelTable> makeKernelTable (const ResamplerKernelShape& shape)
{
    auto table = std::make_shared<KernelTable>();
    table->shape = shape;
    table->stride = (shape.taps + tapGroup - 1) / tapGroup * tapGroup;
    const auto plain = buildResamplerKernelTable (shape);
    table->rows.assign ((size_t) (resamplerPhaseCount + 1) * (size_t) table->stride, 0.0f);
    for (int p = 0; p <= resamplerPhaseCount; ++p)
        std::copy_n (plain.data() + (size_t) p * (size_t) shape.taps, shape.taps, table->rows.data() + (size_t) p * (size_t) table->stride);
    return table;
}

// The most recently used tables, up to the budget; a table larger than the budget is not kept.
std::shared_ptr<const KernelTable> kernelTableFor (const ResamplerKernelShape& shape)
{
    static std::mutex mutex;
    static std::list<std::shared_ptr<const KernelTable>> recent;

    const auto sameShape = [&shape] (const std::shared_ptr<const KernelTable>& t)
    { return t->shape.halfWidth == shape.halfWidth && t->shape.cutoff == shape.cutoff; };
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const auto found = std::find_if (recent.begin(), recent.end(), sameShape);
        if (found != recent.end())
        {
            recent.splice (recent.begin(), recent, found);
            return recent.front();
        }
    }

    auto table = makeKernelTable (shape); // built outside the lock: other shapes are not held up
    const auto bytes = [] (const std::shared_ptr<const KernelTable>& t) { return t->rows.size() * sizeof (float); };
    if (bytes (table) > tableCacheBudget)
        return table;

    const std::lock_guard<std::mutex> lock (mutex);
    if (std::find_if (recent.begin(), recent.end(), sameShape) == recent.end())
        recent.push_front (table);
    size_t total = 0;
    for (auto it = recent.begin(); it != recent.end();)
    {
        total += bytes (*it);
        it = total > tableCacheBudget ? recent.erase (it) : std::next (it);
    }
    return table;
}

// Where output sample j reads: i, the phase row and the fraction between it and the next row.
struct KernelPosition
{
    int64_t first = 0; // input index of tap 0 (i - W)
    int phase = 0;
    float frac = 0.0f;
};

inline KernelPosition kernelPosition (int64_t j, double step, int halfWidth) noexcept
{
    const double t = (double) j * step;
    const int64_t i = (int64_t) t;
    const double q = (t - (double) i) * (double) resamplerPhaseCount;
    KernelPosition position;
    position.phase = std::min ((int) q, resamplerPhaseCount - 1);
    position.frac = (float) (q - (double) position.phase);
    position.first = i - halfWidth;
    return position;
}

// Output samples whose taps reach past either end of the input: only the taps inside count.
void convertEdgeSample (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, const KernelTable& table, int64_t j,
                        const KernelPosition& position, float* kernel)
{
    const int n = input.getNumSamples();
    const int taps = table.shape.taps;
    const int kBegin = (int) std::max<int64_t> (0, -position.first);
    const int kEnd = (int) std::min<int64_t> (taps, (int64_t) n - position.first);

    const float* a = table.row (position.phase);
    const float* b = table.row (position.phase + 1);
    for (int k = kBegin; k < kEnd; ++k)
        kernel[k] = a[k] + position.frac * (b[k] - a[k]);

    for (int c = 0; c < input.getNumChannels(); ++c)
    {
        const float* in = input.getReadPointer (c) + position.first;
        double acc = 0.0;
        for (int k = kBegin; k < kEnd; ++k)
            acc += (double) (in[k] * kernel[k]);
        output.setSample (c, (int) j, (float) acc);
    }
}

// The kernels of the output samples whose taps all lie inside the input. Between two rates whose
// ratio is p/q (integer rates), output j + q reads p input samples later than output j with the same
// kernel, so the q kernels are interpolated once per call; other ratios interpolate each kernel.
class InteriorKernels
{
public:
    InteriorKernels (const KernelTable& t, double sourceRate, double targetRate, int64_t outputLength)
        : table (t), step (sourceRate / targetRate)
    {
        const auto integral = [] (double r) { return r == std::floor (r); };
        if (! integral (sourceRate) || ! integral (targetRate))
            return;
        const auto g = std::gcd ((int64_t) sourceRate, (int64_t) targetRate);
        const auto p = (int64_t) sourceRate / g, q = (int64_t) targetRate / g;
        if (q > maximumPeriod || q > outputLength || (size_t) q * (size_t) table.stride > maximumPeriodFloats)
            return;

        period = q;
        advance = p;
        offsets.resize ((size_t) q);
        periodic.allocate ((size_t) q * (size_t) table.stride + tapGroup, true);
        for (int64_t r = 0; r < q; ++r)
        {
            // The exact position r p / q: whole input samples and the fraction in phase units.
            offsets[(size_t) r] = r * p / q - table.shape.halfWidth;
            const double units = (double) (r * p % q) * (double) resamplerPhaseCount / (double) q;
            const int phase = std::min ((int) units, resamplerPhaseCount - 1);
            interpolate (phase, (float) (units - (double) phase), kernelOf (r));
        }
    }

    bool isPeriodic() const noexcept { return period > 0; }
    int64_t periodLength() const noexcept { return period; }
    int64_t periodAdvance() const noexcept { return advance; }
    int64_t periodOffset (int64_t r) const noexcept { return offsets[(size_t) r]; }
    const float* periodKernel (int64_t r) const noexcept { return kernelOf (r); }

    // Input index of tap 0 of output j.
    int64_t firstTap (int64_t j) const noexcept
    {
        if (! isPeriodic())
            return kernelPosition (j, step, table.shape.halfWidth).first;
        return (j / period) * advance + offsets[(size_t) (j % period)];
    }

    // Walks the outputs from j on: next() gives the kernel of the current output (in `scratch` when
    // it is interpolated now) with its first tap, and moves to the following output.
    struct Walk
    {
        int64_t j = 0;
        int64_t periodStart = 0; // input index of the current period's first output (periodic)
        int64_t residue = 0;
    };

    Walk walkFrom (int64_t j) const noexcept
    {
        Walk walk;
        walk.j = j;
        if (isPeriodic())
        {
            walk.periodStart = (j / period) * advance;
            walk.residue = j % period;
        }
        return walk;
    }

    const float* next (Walk& walk, float* scratch, int64_t& first) const noexcept
    {
        const float* kernel = scratch;
        if (isPeriodic())
        {
            first = walk.periodStart + offsets[(size_t) walk.residue];
            kernel = kernelOf (walk.residue);
            if (++walk.residue == period)
            {
                walk.residue = 0;
                walk.periodStart += advance;
            }
        }
        else
        {
            const auto position = kernelPosition (walk.j, step, table.shape.halfWidth);
            first = position.first;
            interpolate (position.phase, position.frac, scratch);
        }
        ++walk.j;
        return kernel;
    }

    const KernelTable& table;

private:
    static constexpr int64_t maximumPeriod = 4096;
    static constexpr size_t maximumPeriodFloats = 2u << 20;

    const float* kernelOf (int64_t r) const noexcept { return aligned (periodic.get()) + (size_t) r * (size_t) table.stride; }
    float* kernelOf (int64_t r) noexcept { return aligned (periodic.get()) + (size_t) r * (size_t) table.stride; }

    // tap k = row[phase][k] + frac x (row[phase + 1][k] - row[phase][k]), in single precision.
    void interpolate (int phase, float frac, float* out) const noexcept
    {
        const float* a = table.row (phase);
        const float* b = table.row (phase + 1);
        for (int k = 0; k < table.stride; ++k)
            out[k] = a[k] + frac * (b[k] - a[k]);
    }

    double step;
    int64_t period = 0, advance = 0;
    std::vector<int64_t> offsets;
    juce::HeapBlock<float> periodic;
};

// Output samples [from, to) of the interior, portable form: products in single precision summed in
// double, as the edge samples are.
void convertInteriorPortable (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, const InteriorKernels& kernels,
                              int64_t from, int64_t to, float* scratch)
{
    const int taps = kernels.table.shape.taps;
    auto walk = kernels.walkFrom (from);
    for (int64_t j = from; j < to; ++j)
    {
        int64_t first = 0;
        const float* kernel = kernels.next (walk, scratch, first);
        for (int c = 0; c < input.getNumChannels(); ++c)
        {
            const float* in = input.getReadPointer (c) + first;
            double acc0 = 0.0, acc1 = 0.0, acc2 = 0.0, acc3 = 0.0;
            int k = 0;
            for (; k + 4 <= taps; k += 4)
            {
                acc0 += (double) (in[k] * kernel[k]);
                acc1 += (double) (in[k + 1] * kernel[k + 1]);
                acc2 += (double) (in[k + 2] * kernel[k + 2]);
                acc3 += (double) (in[k + 3] * kernel[k + 3]);
            }
            for (; k < taps; ++k)
                acc0 += (double) (in[k] * kernel[k]);
            output.setSample (c, (int) j, (float) ((acc0 + acc1) + (acc2 + acc3)));
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The interior with AVX2 and no FMA: each product rounds to single precision as in the portable
// form and the sums are kept in double. Two products of a lane are added in single precision before
// the double sum, which moves an output by at most 2^-24 of the sum of the absolute products
// (about 1e-7 for full-scale input).
struct TapGroups
{
    int full = 0;    // groups of eight taps
    int rest = 0;    // taps after them
    __m256i restMask;
};

// Adds eight single-precision values to four double lanes each.
__attribute__ ((target ("avx2"))) inline void accumulate (__m256d& low, __m256d& high, __m256 values) noexcept
{
    low = _mm256_add_pd (low, _mm256_cvtps_pd (_mm256_castps256_ps128 (values)));
    high = _mm256_add_pd (high, _mm256_cvtps_pd (_mm256_extractf128_ps (values, 1)));
}

__attribute__ ((target ("avx2"))) inline __m256 product (const float* x, const float* k) noexcept
{
    return _mm256_mul_ps (_mm256_loadu_ps (x), _mm256_load_ps (k));
}

__attribute__ ((target ("avx2"))) inline __m256 productPair (const float* x, const float* k) noexcept
{
    return _mm256_add_ps (product (x, k), product (x + tapGroup, k + tapGroup));
}

// Only the taps that exist are read: the input may end right after the last one.
__attribute__ ((target ("avx2"))) inline __m256 maskedProduct (const float* x, const float* k, __m256i mask) noexcept
{
    return _mm256_mul_ps (_mm256_maskload_ps (x, mask), _mm256_load_ps (k));
}

// Sum of x[k] kernel[k] over the taps, in four double lanes.
__attribute__ ((target ("avx2"))) inline __m256d dotAvx2 (const float* x, const float* kernel, const TapGroups& groups) noexcept
{
    __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
    int k = 0;
    const int pairsEnd = (groups.full / 2) * 2 * tapGroup;
    for (; k < pairsEnd; k += 2 * tapGroup)
        accumulate (low, high, productPair (x + k, kernel + k));
    if (groups.full % 2 != 0)
    {
        accumulate (low, high, product (x + k, kernel + k));
        k += tapGroup;
    }
    if (groups.rest > 0)
        accumulate (low, high, maskedProduct (x + k, kernel + k, groups.restMask));
    return _mm256_add_pd (low, high);
}

// The same for four outputs at once, tap group by tap group: the four sums overlap and the loop
// costs once for all of them. Written out for each output so that the sums stay in registers.
__attribute__ ((target ("avx2"))) inline void dot4Avx2 (const float* const* x, const float* const* kernel, const TapGroups& groups,
                                                         __m256d* sums) noexcept
{
    __m256d l0 = _mm256_setzero_pd(), h0 = l0, l1 = l0, h1 = l0, l2 = l0, h2 = l0, l3 = l0, h3 = l0;
    int k = 0;
    const int pairsEnd = (groups.full / 2) * 2 * tapGroup;
    for (; k < pairsEnd; k += 2 * tapGroup)
    {
        accumulate (l0, h0, productPair (x[0] + k, kernel[0] + k));
        accumulate (l1, h1, productPair (x[1] + k, kernel[1] + k));
        accumulate (l2, h2, productPair (x[2] + k, kernel[2] + k));
        accumulate (l3, h3, productPair (x[3] + k, kernel[3] + k));
    }
    if (groups.full % 2 != 0)
    {
        accumulate (l0, h0, product (x[0] + k, kernel[0] + k));
        accumulate (l1, h1, product (x[1] + k, kernel[1] + k));
        accumulate (l2, h2, product (x[2] + k, kernel[2] + k));
        accumulate (l3, h3, product (x[3] + k, kernel[3] + k));
        k += tapGroup;
    }
    if (groups.rest > 0)
    {
        accumulate (l0, h0, maskedProduct (x[0] + k, kernel[0] + k, groups.restMask));
        accumulate (l1, h1, maskedProduct (x[1] + k, kernel[1] + k, groups.restMask));
        accumulate (l2, h2, maskedProduct (x[2] + k, kernel[2] + k, groups.restMask));
        accumulate (l3, h3, maskedProduct (x[3] + k, kernel[3] + k, groups.restMask));
    }
    sums[0] = _mm256_add_pd (l0, h0);
    sums[1] = _mm256_add_pd (l1, h1);
    sums[2] = _mm256_add_pd (l2, h2);
    sums[3] = _mm256_add_pd (l3, h3);
}

// Four outputs at a time, so that their sums overlap and share one horizontal reduction.
__attribute__ ((target ("avx2"))) void convertInteriorAvx2 (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                                                             const InteriorKernels& kernels, int64_t from, int64_t to, float* scratch)
{
    TapGroups groups;
    groups.full = kernels.table.shape.taps / tapGroup;
    groups.rest = kernels.table.shape.taps - groups.full * tapGroup;
    alignas (32) int maskBits[tapGroup];
    for (int k = 0; k < tapGroup; ++k)
        maskBits[k] = k < groups.rest ? -1 : 0;
    groups.restMask = _mm256_load_si256 (reinterpret_cast<const __m256i*> (maskBits));

    const int channels = input.getNumChannels();
    const float* const* in = input.getArrayOfReadPointers();
    float* const* out = output.getArrayOfWritePointers();
    const int stride = kernels.table.stride;
    auto walk = kernels.walkFrom (from);

    int64_t j = from;
    for (; j + 4 <= to; j += 4)
    {
        const float* kernel[4];
        int64_t first[4];
        for (int u = 0; u < 4; ++u)
            kernel[u] = kernels.next (walk, scratch + u * stride, first[u]);

        for (int c = 0; c < channels; ++c)
        {
            const float* x[4] = { in[c] + first[0], in[c] + first[1], in[c] + first[2], in[c] + first[3] };
            __m256d d[4];
            dot4Avx2 (x, kernel, groups, d);
            const __m256d h01 = _mm256_hadd_pd (d[0], d[1]);
            const __m256d h23 = _mm256_hadd_pd (d[2], d[3]);
            const __m256d sums = _mm256_add_pd (_mm256_permute2f128_pd (h01, h23, 0x20), _mm256_permute2f128_pd (h01, h23, 0x31));
            _mm_storeu_ps (out[c] + j, _mm256_cvtpd_ps (sums));
        }
    }

    for (; j < to; ++j)
    {
        int64_t first = 0;
        const float* kernel = kernels.next (walk, scratch, first);
        for (int c = 0; c < channels; ++c)
        {
            const __m256d d = dotAvx2 (in[c] + first, kernel, groups);
            const __m128d pair = _mm_add_pd (_mm256_castpd256_pd128 (d), _mm256_extractf128_pd (d, 1));
            out[c][j] = (float) _mm_cvtsd_f64 (_mm_add_sd (pair, _mm_unpackhi_pd (pair, pair)));
        }
    }
}

bool haveAvx2() noexcept
{
    static const bool available = __builtin_cpu_supports ("avx2");
    return available;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// Conversions by 2:1 and 1:2 (48 <-> 96 kHz and the like), whose period kernels are symmetric: each
// output of one period position is the same short filter slid along the input (every input sample
// when upsampling, every other one when downsampling), computed for 32 outputs at once with the
// kernel folded at its centre, so that one product serves the two taps that share a value.
// Precision: the two samples of a folded pair are added, and four such products summed, in single
// precision before the sum goes on in double; an output moves by at most 2^-24 x 6 of the sum of
// the absolute products against the portable form (about 5e-7 for full-scale input).
struct FoldedKernel
{
    std::vector<int> near, far; // tap pairs of equal value, outside in
    std::vector<float> value;
    int centre = -1;            // an unpaired middle tap
    float centreValue = 0.0f;
};

bool foldKernel (const float* k, int taps, FoldedKernel& folded)
{
    int a = 0, b = taps - 1;
    while (a <= b && k[a] == 0.0f)
        ++a;
    while (b >= a && k[b] == 0.0f)
        --b;
    if (a > b)
        return false;
    for (int i = a, j = b; i < j; ++i, --j)
    {
        if (k[i] != k[j])
            return false;
        folded.near.push_back (i);
        folded.far.push_back (j);
        folded.value.push_back (k[i]);
    }
    if ((b - a) % 2 == 0)
    {
        folded.centre = a + (b - a) / 2;
        folded.centreValue = k[folded.centre];
    }
    return true;
}

__attribute__ ((target ("avx2,fma"))) inline void addToDouble (__m256d& low, __m256d& high, __m256 values) noexcept
{
    low = _mm256_add_pd (low, _mm256_cvtps_pd (_mm256_castps256_ps128 (values)));
    high = _mm256_add_pd (high, _mm256_cvtps_pd (_mm256_extractf128_ps (values, 1)));
}

// 32 consecutive outputs of one period position: stream[m + base[t]] and stream[m + base2[t]] are
// the two samples of folded pair t for output m.
__attribute__ ((target ("avx2,fma"))) void foldedBlock (const float* stream, const int64_t* nearBase, const int64_t* farBase,
                                                         const float* value, int pairs, const float* centreStream, int64_t centreBase,
                                                         float centreValue, float* out32)
{
    __m256d d[8];
    for (auto& v : d)
        v = _mm256_setzero_pd();
    for (int t0 = 0; t0 < pairs; t0 += 4)
    {
        __m256 f0 = _mm256_setzero_ps(), f1 = f0, f2 = f0, f3 = f0;
        const int t1 = std::min (pairs, t0 + 4);
        for (int t = t0; t < t1; ++t)
        {
            const float* x = stream + nearBase[t];
            const float* y = stream + farBase[t];
            const __m256 k = _mm256_set1_ps (value[t]);
            f0 = _mm256_fmadd_ps (k, _mm256_add_ps (_mm256_loadu_ps (x), _mm256_loadu_ps (y)), f0);
            f1 = _mm256_fmadd_ps (k, _mm256_add_ps (_mm256_loadu_ps (x + 8), _mm256_loadu_ps (y + 8)), f1);
            f2 = _mm256_fmadd_ps (k, _mm256_add_ps (_mm256_loadu_ps (x + 16), _mm256_loadu_ps (y + 16)), f2);
            f3 = _mm256_fmadd_ps (k, _mm256_add_ps (_mm256_loadu_ps (x + 24), _mm256_loadu_ps (y + 24)), f3);
        }
        addToDouble (d[0], d[1], f0);
        addToDouble (d[2], d[3], f1);
        addToDouble (d[4], d[5], f2);
        addToDouble (d[6], d[7], f3);
    }
    if (centreStream != nullptr)
    {
        const __m256 k = _mm256_set1_ps (centreValue);
        const float* x = centreStream + centreBase;
        addToDouble (d[0], d[1], _mm256_mul_ps (k, _mm256_loadu_ps (x)));
        addToDouble (d[2], d[3], _mm256_mul_ps (k, _mm256_loadu_ps (x + 8)));
        addToDouble (d[4], d[5], _mm256_mul_ps (k, _mm256_loadu_ps (x + 16)));
        addToDouble (d[6], d[7], _mm256_mul_ps (k, _mm256_loadu_ps (x + 24)));
    }
    for (int v = 0; v < 8; ++v)
        _mm_storeu_ps (out32 + 4 * v, _mm256_cvtpd_ps (d[v]));
}

// The interior [from, to) of a conversion whose period advances p <= 2 input samples over q <= 2
// outputs with symmetric kernels; false (nothing done) for any other.
__attribute__ ((target ("avx2,fma"))) bool convertInteriorFolded (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                                                                    const InteriorKernels& kernels, int64_t from, int64_t to, float* scratch)
{
    if (! kernels.isPeriodic())
        return false;
    const auto q = kernels.periodLength(), p = kernels.periodAdvance();
    if (q > 2 || p > 2 || p + q != 3) // 1:2 or 2:1
        return false;
    const int taps = kernels.table.shape.taps;
    std::vector<FoldedKernel> folded ((size_t) q);
    for (int64_t r = 0; r < q; ++r)
        if (! foldKernel (kernels.periodKernel (r), taps, folded[(size_t) r]))
            return false;

    const int channels = input.getNumChannels();
    const auto n = (int64_t) input.getNumSamples();
    float* const* out = output.getArrayOfWritePointers();

    // The input as p streams: stream s holds samples s, s + p, s + 2p, ... (with p = 1, the input).
    std::vector<float> split;
    const auto streamLength = (n + p - 1) / p;
    if (p > 1)
        split.resize ((size_t) (p * streamLength));

    for (int c = 0; c < channels; ++c)
    {
        const float* x = input.getReadPointer (c);
        const float* streams = x;
        if (p > 1)
        {
            float* even = split.data();
            float* odd = even + streamLength;
            for (int64_t i = 0; i + 1 < n; i += 2)
            {
                even[i / 2] = x[i];
                odd[i / 2] = x[i + 1];
            }
            if (n % 2 != 0)
                even[n / 2] = x[n - 1];
            streams = split.data();
        }

        for (int64_t r = 0; r < q; ++r)
        {
            const auto& f = folded[(size_t) r];
            const int pairs = (int) f.value.size();
            // Output j = m q + r reads input m p + offset + k for tap k.
            const auto offset = kernels.periodOffset (r);
            const auto place = [&] (int k, const float*& stream, int64_t& base)
            {
                const auto e = offset + k;
                const auto s = ((e % p) + p) % p;
                stream = streams + s * streamLength;
                base = (e - s) / p;
            };
            std::vector<int64_t> nearBase ((size_t) pairs), farBase ((size_t) pairs);
            const float* pairStream = nullptr;
            for (int t = 0; t < pairs; ++t)
            {
                const float* a = nullptr;
                const float* b = nullptr;
                place (f.near[(size_t) t], a, nearBase[(size_t) t]);
                place (f.far[(size_t) t], b, farBase[(size_t) t]);
                // The two samples of a pair lie in one stream; bases are taken relative to it.
                if (pairStream == nullptr)
                    pairStream = a;
                nearBase[(size_t) t] += a - pairStream;
                farBase[(size_t) t] += b - pairStream;
            }
            const float* centreStream = nullptr;
            int64_t centreBase = 0;
            if (f.centre >= 0)
                place (f.centre, centreStream, centreBase);

            // The outputs of this position inside [from, to), in blocks of 32.
            auto m = (from - r + q - 1) / q;
            const auto mEnd = (to - r + q - 1) / q;
            alignas (32) float block[32];
            for (; m + 32 <= mEnd; m += 32)
            {
                foldedBlock (pairStream + m, nearBase.data(), farBase.data(), f.value.data(), pairs,
                             centreStream != nullptr ? centreStream + m : nullptr, centreBase, f.centreValue, block);
                for (int u = 0; u < 32; ++u)
                    out[c][(m + u) * q + r] = block[u];
            }
            // The rest one by one, as the other conversions do.
            for (; m < mEnd; ++m)
            {
                const auto j = m * q + r;
                const float* k = kernels.periodKernel (r);
                const auto first = m * p + offset;
                double acc = 0.0;
                for (int t = 0; t < taps; ++t)
                    acc += (double) (x[first + t] * k[t]);
                out[c][j] = (float) acc;
            }
        }
    }
    juce::ignoreUnused (scratch);
    return true;
}

bool haveFma() noexcept
{
    static const bool available = __builtin_cpu_supports ("fma");
    return available;
}
#endif

void convertInterior (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, const InteriorKernels& kernels,
                      int64_t from, int64_t to, float* scratch)
{
#if defined(__x86_64__) || defined(__i386__)
    if (haveAvx2() && haveFma() && convertInteriorFolded (input, output, kernels, from, to, scratch))
        return;
    if (haveAvx2())
        return convertInteriorAvx2 (input, output, kernels, from, to, scratch);
#endif
    convertInteriorPortable (input, output, kernels, from, to, scratch);
}
} // namespace

juce::AudioBuffer<float> resampleBuffer (const juce::AudioBuffer<float>& input, double sourceRate, double targetRate)
{
    const int channels = input.getNumChannels();
    const int n = input.getNumSamples();

    if (channels <= 0 || n <= 0 || ! rateAccepted (sourceRate) || ! rateAccepted (targetRate))
        return {};

    if (ratesMatch (sourceRate, targetRate))
        return juce::AudioBuffer<float> (input);

    const int64_t length = resampledLength (n, sourceRate, targetRate);
    if (length < 0)
        return {};

    const auto table = kernelTableFor (resamplerKernelShape (sourceRate, targetRate));
    const int taps = table->shape.taps;
    const int w = table->shape.halfWidth;
    const double step = sourceRate / targetRate;
    const InteriorKernels kernels (*table, sourceRate, targetRate, length);

    juce::AudioBuffer<float> output (channels, (int) length);
    juce::HeapBlock<float> scratchStore (4 * (size_t) table->stride + tapGroup); // four kernels at a time
    float* scratch = aligned (scratchStore.get());

    // The outputs whose taps all lie inside the input form one run [interiorFrom, interiorTo); the
    // first tap moves forward with j, so the run is found by walking in from both ends.
    int64_t interiorFrom = 0;
    while (interiorFrom < length && kernels.firstTap (interiorFrom) < 0)
        ++interiorFrom;
    int64_t interiorTo = length;
    while (interiorTo > interiorFrom && kernels.firstTap (interiorTo - 1) + taps > (int64_t) n)
        --interiorTo;

    for (int64_t j = 0; j < interiorFrom; ++j)
        convertEdgeSample (input, output, *table, j, kernelPosition (j, step, w), scratch);
    convertInterior (input, output, kernels, interiorFrom, interiorTo, scratch);
    for (int64_t j = std::max (interiorTo, interiorFrom); j < length; ++j)
        convertEdgeSample (input, output, *table, j, kernelPosition (j, step, w), scratch);

    return output;
}

bool resampleBufferPair (juce::AudioBuffer<float>& stereo, juce::AudioBuffer<float>& mono, double sourceRate, double targetRate)
{
    if (ratesMatch (sourceRate, targetRate))
        return true;

    const int n = stereo.getNumSamples();
    // The mono buffer must cover the stereo one; a shorter one is refused rather than over-read.
    if (stereo.getNumChannels() < 2 || mono.getNumChannels() < 1 || mono.getNumSamples() < n)
        return false;

    juce::AudioBuffer<float> joined (3, n);
    joined.copyFrom (0, 0, stereo, 0, 0, n);
    joined.copyFrom (1, 0, stereo, 1, 0, n);
    joined.copyFrom (2, 0, mono, 0, 0, n);

    auto converted = resampleBuffer (joined, sourceRate, targetRate);
    if (converted.getNumChannels() == 0)
        return false;

    const int length = converted.getNumSamples();
    stereo.setSize (2, length);
    mono.setSize (1, length);
    stereo.copyFrom (0, 0, converted, 0, 0, length);
    stereo.copyFrom (1, 0, converted, 1, 0, length);
    mono.copyFrom (0, 0, converted, 2, 0, length);
    return true;
}
