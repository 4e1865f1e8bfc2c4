// The vector stand-in: exact at gain 1 (bit for bit, signed zeros and NaNs
// included), scaled otherwise, and harmless for empty counts.
#include "vdsp/OrlekVectorOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace orlek_vector_ops_test
{
namespace
{
// Values that show up a copy made by arithmetic: a NaN differs from itself, -0.0 equals 0.0 and
// the smallest denormal is easily flushed to zero. Results must therefore be compared with
// sameBits, not with ==.
template <typename T>
std::vector<T> awkwardValues()
{
    return { T (0.1), T (-0.0), std::numeric_limits<T>::denorm_min(), std::numeric_limits<T>::quiet_NaN(),
             std::numeric_limits<T>::infinity(), T (-7.25), std::numeric_limits<T>::max(), T (1) / T (3) };
}

template <typename T>
bool sameBits (const std::vector<T>& a, const std::vector<T>& b)
{
    // The sizes are compared first, since memcmp reads a.size() values from both vectors.
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (T)) == 0;
}

// The steps share their buffers and build on each other: each addScaled starts from the result
// before it, and the last checks need the zeros that clear left in dest. Keep the order when
// adding a step.
template <typename T>
void checkType()
{
    const auto source = awkwardValues<T>();
    const int n = (int) source.size();

    // Starts at 5, which is not among the source values, so an element that scale skipped would
    // show.
    std::vector<T> dest (source.size(), T (5));
    OrlekVectorOps::scale (dest.data(), source.data(), T (1), n);
    EXPECT_TRUE (sameBits (dest, source));

    OrlekVectorOps::copy (dest.data(), source.data(), n);
    EXPECT_TRUE (sameBits (dest, source));

    // These values and all results below are exact in binary, so they can be compared without a
    // tolerance.
    const std::vector<T> finite { T (0.5), T (-2), T (3.75) };
    std::vector<T> scaled (3);
    OrlekVectorOps::scale (scaled.data(), finite.data(), T (0.5), 3);
    EXPECT_EQ (scaled, (std::vector<T> { T (0.25), T (-1), T (1.875) }));

    OrlekVectorOps::addScaled (scaled.data(), finite.data(), T (1), 3);
    EXPECT_EQ (scaled, (std::vector<T> { T (0.75), T (-3), T (5.625) }));
    // Adds to what is there: the first element goes 0.25 + 0.5 = 0.75 above, then 0.75 - 2 * 0.5 =
    // -0.25 here.
    OrlekVectorOps::addScaled (scaled.data(), finite.data(), T (-2), 3);
    EXPECT_EQ (scaled, (std::vector<T> { T (-0.25), T (1), T (-1.875) }));

    // A count of 2 in a block of 3: the last value must keep its -1.875.
    OrlekVectorOps::fill (scaled.data(), T (4), 2);
    EXPECT_EQ (scaled, (std::vector<T> { T (4), T (4), T (-1.875) }));

    OrlekVectorOps::clear (dest.data(), n);
    EXPECT_EQ (dest, std::vector<T> (source.size(), T (0)));

    // Counts of 0 or below touch nothing.
    OrlekVectorOps::fill (dest.data(), T (9), 0);
    // The gain of 2 would leave nonzero values in dest if a negative count were not refused.
    OrlekVectorOps::scale (dest.data(), source.data(), T (2), -3);
    EXPECT_EQ (dest, std::vector<T> (source.size(), T (0)));
}
} // namespace

TEST (OrlekVectorOps, FloatBlocks) { checkType<float>(); }
TEST (OrlekVectorOps, DoubleBlocks) { checkType<double>(); }

// The finiteness check finds one NaN or infinity wherever it sits in a block
// (in the vector lanes or the remainder), and zeroing replaces exactly those.
template <typename T>
void checkNonFinite()
{
    // The largest values of both signs are here because they are still finite and must not be
    // taken for infinities.
    const std::vector<T> finite { T (0.1), T (-0.0), std::numeric_limits<T>::denorm_min(), T (-7.25),
                                  std::numeric_limits<T>::max(), -std::numeric_limits<T>::max(), T (1) / T (3) };
    const T nonFinite[] = { std::numeric_limits<T>::quiet_NaN(), -std::numeric_limits<T>::quiet_NaN(),
                            std::numeric_limits<T>::infinity(), -std::numeric_limits<T>::infinity() };

    // 41 = 5 * 8 + 1, so lanes of 2, 4 or 8 values leave one over, and the loop below puts the bad
    // value at each index, the last one included.
    std::vector<T> block (41);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = finite[i % finite.size()];
    EXPECT_TRUE (OrlekVectorOps::allFinite (block.data(), (int) block.size()));
    EXPECT_TRUE (OrlekVectorOps::allFinite (block.data(), 0));

    for (const T bad : nonFinite)
        for (std::size_t at = 0; at < block.size(); ++at)
        {
            auto damaged = block;
            damaged[at] = bad;
            EXPECT_FALSE (OrlekVectorOps::allFinite (damaged.data(), (int) damaged.size())) << at;
            // The first "at" values end just before the bad one, so the check must pass: it may
            // not look beyond its count. At index 0 this is an empty block.
            EXPECT_TRUE (OrlekVectorOps::allFinite (damaged.data(), (int) at)) << at;

            OrlekVectorOps::zeroNonFinite (damaged.data(), (int) damaged.size());
            // Compared by bits, so the -0.0 and the denormals around the bad value must survive,
            // and the replaced value must be a positive zero.
            auto expected = block;
            expected[at] = T (0);
            EXPECT_TRUE (sameBits (damaged, expected)) << at;
        }
}

TEST (OrlekVectorOps, NonFiniteValuesAreFoundAndZeroed)
{
    checkNonFinite<float>();
    checkNonFinite<double>();
}
} // namespace orlek_vector_ops_test
