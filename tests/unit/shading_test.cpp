// The shading library against values worked out by hand, and noise against its properties.
#include <gtest/gtest.h>

#include "shading.h"

namespace {

TEST(Spline, CatmullRomPassesThroughInteriorKnots)
{
    const float p[4] = {0, 1, 3, 7};
    float v = -1;
    ASSERT_TRUE(kvm_spline(1, 0, p, 4, &v));
    EXPECT_FLOAT_EQ(v, 1);
}

}  // namespace
