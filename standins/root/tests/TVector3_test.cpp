/*
 * Checks a three-component vector's accessors, length, exact comparison and subtraction.
 */
#include "TVector3.h"

#include <gtest/gtest.h>

namespace {

TEST(TVector3, ComponentsMagnitudeAndEquality) {
  TVector3 v(3., 4., 12.);
  EXPECT_DOUBLE_EQ(v.X(), 3.);
  EXPECT_DOUBLE_EQ(v.y(), 4.);
  EXPECT_DOUBLE_EQ(v.Z(), 12.);
  // sqrt(9 + 16 + 144) = 13; with z cleared below, sqrt(9 + 16) = 5.
  EXPECT_DOUBLE_EQ(v.Mag(), 13.);
  TVector3 copy(v);
  EXPECT_TRUE(copy == v);
  copy.SetZ(0.);
  EXPECT_TRUE(copy != v);
  EXPECT_DOUBLE_EQ(copy.Mag(), 5.);
  copy.SetXYZ(1., 2., 3.);
  EXPECT_TRUE(copy == TVector3(1., 2., 3.));
  EXPECT_TRUE(TVector3() == TVector3(0., 0., 0.));
  EXPECT_TRUE((v - copy) == TVector3(2., 2., 9.));
}

}  // namespace
