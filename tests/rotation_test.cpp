#include "converter/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

namespace korvex {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Matrix4x4 Diagonal(double d0, double d1, double d2) {
  Matrix4x4 m;
  m.m[0][0] = d0;
  m.m[1][1] = d1;
  m.m[2][2] = d2;
  return m;
}

Quaternion Converted(const Matrix4x4& m) {
  Quaternion q;
  EXPECT_TRUE(MatrixToQuaternion(q, m));
  return q;
}

// Row vector times stored matrix: how the system transforms a point.
void Transform(const Matrix4x4& m, const double (&p)[3], double (&out)[3]) {
  for (int c = 0; c < 3; ++c) out[c] = p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c];
}

void ExpectRows(const Matrix4x4& m, const double (&rows)[4][4], double tolerance) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(m.m[r][c], rows[r][c], tolerance) << r << "," << c;
}

void ExpectQuaternion(const Quaternion& q, double x, double y, double z, double w,
                      double tolerance) {
  EXPECT_NEAR(q[0], x, tolerance);
  EXPECT_NEAR(q[1], y, tolerance);
  EXPECT_NEAR(q[2], z, tolerance);
  EXPECT_NEAR(q[3], w, tolerance);
}

TEST(RotationTest, NewMatrixIsIdentityAndNewQuaternionIsIdentity) {
  const double identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  ExpectRows(Matrix4x4{}, identity, 0);
  ExpectQuaternion(Quaternion{}, 0, 0, 0, 1, 0);
}

TEST(RotationTest, ElementaryRotationsAreRightHanded) {
  const double a = 0.3;
  const double c = std::cos(a), s = std::sin(a);
  const double x[4][4] = {{1, 0, 0, 0}, {0, c, s, 0}, {0, -s, c, 0}, {0, 0, 0, 1}};
  const double y[4][4] = {{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1}};
  const double z[4][4] = {{c, s, 0, 0}, {-s, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  ExpectRows(RotationAboutX(a), x, 0);
  ExpectRows(RotationAboutY(a), y, 0);
  ExpectRows(RotationAboutZ(a), z, 0);
}

TEST(RotationTest, ProductAppliesTheRightOperandFirst) {
  const Matrix4x4 zx = RotationAboutZ(kPi / 2) * RotationAboutX(kPi / 2);
  const double zxRows[4][4] = {{0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}};
  ExpectRows(zx, zxRows, 1e-15);
  double image[3];
  Transform(zx, {1, 0, 0}, image);
  EXPECT_NEAR(image[0], 0, 1e-15);
  EXPECT_NEAR(image[1], 1, 1e-15);
  EXPECT_NEAR(image[2], 0, 1e-15);
  ExpectQuaternion(Converted(zx), 0.5, 0.5, 0.5, 0.5, 1e-15);

  const Matrix4x4 xz = RotationAboutX(kPi / 2) * RotationAboutZ(kPi / 2);
  const double xzRows[4][4] = {{0, 0, 1, 0}, {-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 0, 1}};
  ExpectRows(xz, xzRows, 1e-15);
  ExpectQuaternion(Converted(xz), 0.5, -0.5, 0.5, 0.5, 1e-15);
}

// p[i][j] = b[i][0]*a[0][j] + b[i][1]*a[1][j] + b[i][2]*a[2][j] + b[i][3]*a[3][j], added
// from the left: with the terms 1e16, 1, -1e16, 1 only that order gives 1.
TEST(RotationTest, ProductSumsItsTermsFromTheLeft) {
  Matrix4x4 a, b;
  const double column[4] = {1e16, 1, -1e16, 1};
  for (int k = 0; k < 4; ++k) {
    a.m[k][0] = column[k];
    b.m[0][k] = 1;
  }
  EXPECT_EQ((a * b).m[0][0], 1.0);
}

TEST(RotationTest, IdentityConvertsToIdentity) {
  const Quaternion q = Converted(Matrix4x4{});
  EXPECT_EQ(q[0], 0.0);
  EXPECT_EQ(q[1], 0.0);
  EXPECT_EQ(q[2], 0.0);
  EXPECT_EQ(q[3], 1.0);
}

// Near pi/2 about X the candidate of w is exactly 2 and that of x just below: w wins.
TEST(RotationTest, QuarterTurnAboutXChoosesW) {
  const double half = std::sqrt(2.0) * 0.5;
  const double f = 0.25 / half;
  const Quaternion q = Converted(RotationAboutX(kPi / 2));
  EXPECT_EQ(q[0], 2 * f);
  EXPECT_EQ(q[1], 0.0);
  EXPECT_EQ(q[2], 0.0);
  EXPECT_EQ(q[3], half);
}

// About Z the candidates of z and w tie at exactly 2: z, the earlier, stays chosen and
// positive, so the negative angle gives a negative w rather than the negated quaternion.
TEST(RotationTest, QuarterTurnAboutZTieKeepsZ) {
  const double half = std::sqrt(2.0) * 0.5;
  const double f = 0.25 / half;
  const Quaternion positive = Converted(RotationAboutZ(kPi / 2));
  EXPECT_EQ(positive[0], 0.0);
  EXPECT_EQ(positive[1], 0.0);
  EXPECT_EQ(positive[2], half);
  EXPECT_EQ(positive[3], 2 * f);

  const Quaternion negative = Converted(RotationAboutZ(-kPi / 2));
  EXPECT_EQ(negative[2], half);
  EXPECT_EQ(negative[3], -2 * f);
}

TEST(RotationTest, HalfTurnAboutXKeepsATinyPositiveW) {
  const Quaternion q = Converted(RotationAboutX(kPi));
  EXPECT_EQ(q[0], 1.0);
  EXPECT_EQ(q[1], 0.0);
  EXPECT_EQ(q[2], 0.0);
  EXPECT_EQ(q[3], 2 * std::sin(kPi) * 0.25);
  EXPECT_GT(q[3], 0.0);
}

TEST(RotationTest, ProductConvertsToTheQuaternionProduct) {
  const double c15 = std::cos(kPi / 12), s15 = std::sin(kPi / 12);
  const double c45 = std::cos(kPi / 4), s45 = std::sin(kPi / 4);
  const Quaternion q = Converted(RotationAboutZ(kPi / 6) * RotationAboutX(kPi / 2));
  ExpectQuaternion(q, c15 * s45, s15 * s45, s15 * c45, c15 * c45, 1e-15);
}

TEST(RotationTest, NotANumberOnTheDiagonalPassesThrough) {
  Quaternion q;
  EXPECT_TRUE(MatrixToQuaternion(q, Diagonal(kNaN, 1, 1)));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isnan(q[i])) << i;
}

// Candidates x ((d0-d1)-d2)+1, y ((d1-d0)-d2)+1, z (d2-(d0+d1))+1, w ((d0+d1)+d2)+1.
TEST(RotationTest, NotANumberCandidateNeverTakesOverNorIsReplaced) {
  // x +inf, y -inf, z and w not numbers: x stays chosen; f = 0 clears the others.
  Quaternion infinite;
  EXPECT_TRUE(MatrixToQuaternion(infinite, Diagonal(kInf, -kInf, 0)));
  EXPECT_EQ(infinite[0], kInf);
  EXPECT_EQ(infinite[1], 0.0);
  EXPECT_EQ(infinite[2], 0.0);
  EXPECT_EQ(infinite[3], 0.0);

  // x not a number, w +inf: x still stays chosen, is not below zero, and all is NaN.
  Quaternion stuck;
  EXPECT_TRUE(MatrixToQuaternion(stuck, Diagonal(kInf, 0, kInf)));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isnan(stuck[i])) << i;
}

TEST(RotationTest, InfiniteDiagonalIsRejectedAndLeavesTheQuaternion) {
  Quaternion q;
  EXPECT_FALSE(MatrixToQuaternion(q, Diagonal(-kInf, kInf, kInf)));
  ExpectQuaternion(q, 0, 0, 0, 1, 0);
}

// The rotation of a unit quaternion, in the stored layout: stored row r is the image of
// axis r, that is m[r][c] = R(c, r) with R the usual column-vector matrix.
Matrix4x4 FromQuaternion(const Quaternion& q) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                          {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                          {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  Matrix4x4 m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.m[j][i] = r[i][j];
  return m;
}

Quaternion HamiltonProduct(const Quaternion& a, const Quaternion& b) {
  Quaternion p;
  p[3] = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
  p[0] = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
  p[1] = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
  p[2] = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
  return p;
}

// The component of clearly the largest magnitude (its candidate, 4 q_k^2, is the largest),
// which must come out positive; -1 when two are within rounding of each other, where the
// tie rules decide (tested on their own above).
int ClearlyLargestComponent(const Quaternion& q) {
  int largest = 0;
  for (int k = 1; k < 4; ++k)
    if (std::abs(q[k]) > std::abs(q[largest])) largest = k;
  for (int k = 0; k < 4; ++k)
    if (k != largest && std::abs(q[largest]) - std::abs(q[k]) < 1e-9) return -1;
  return largest;
}

Matrix4x4 EulerMatrix(const double (&angles)[3]) {
  return RotationAboutX(angles[0]) * RotationAboutY(angles[1]) * RotationAboutZ(angles[2]);
}

void CheckRoundTrip(const double (&angles)[3]) {
  SCOPED_TRACE(testing::Message() << angles[0] << ", " << angles[1] << ", " << angles[2]);
  const Matrix4x4 m = EulerMatrix(angles);
  const Quaternion q = Converted(m);
  const double norm = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  EXPECT_NEAR(norm, 1.0, 1e-12);
  const Matrix4x4 back = FromQuaternion(q);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(back.m[r][c], m.m[r][c], 1e-12);
  const int largest = ClearlyLargestComponent(q);
  if (largest >= 0) {
    EXPECT_GT(q[largest], 0.0);
  }

  // a x b converts to +/- the Hamilton product of the quaternions of a and of b.
  const Quaternion product =
      HamiltonProduct(Converted(RotationAboutX(angles[0])), Converted(RotationAboutY(angles[1])));
  const Quaternion direct = Converted(RotationAboutX(angles[0]) * RotationAboutY(angles[1]));
  const double dot = product[0] * direct[0] + product[1] * direct[1] + product[2] * direct[2] +
                     product[3] * direct[3];
  EXPECT_NEAR(std::abs(dot), 1.0, 1e-12);
}

TEST(RotationTest, TableOfAnglesRoundTrips) {
  const double steps[] = {-kPi,    -3 * kPi / 4, -kPi / 2, -kPi / 4,    0,  kPi / 6,
                          kPi / 4, kPi / 3,      kPi / 2,  2 * kPi / 3, kPi};
  for (double x : steps)
    for (double y : steps)
      for (double z : steps) CheckRoundTrip({x, y, z});
}

TEST(RotationTest, RandomAnglesRoundTrip) {
  std::mt19937_64 random(20240531);
  std::uniform_real_distribution<double> angle(-4 * kPi, 4 * kPi);
  for (int i = 0; i < 2000; ++i) CheckRoundTrip({angle(random), angle(random), angle(random)});
}

}  // namespace
}  // namespace korvex
