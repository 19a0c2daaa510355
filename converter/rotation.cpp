#include "rotation.h"

#include <cmath>

// The land-shape file stores the quaternion's bits, so every sum below must be evaluated
// exactly as written: this file is compiled with -ffp-contract=off (no fused multiply-add).

namespace korvex {

Matrix4x4 RotationAboutX(double angle) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  Matrix4x4 r;
  r.m[1][1] = c;
  r.m[1][2] = s;
  r.m[2][1] = -s;
  r.m[2][2] = c;
  return r;
}

Matrix4x4 RotationAboutY(double angle) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  Matrix4x4 r;
  r.m[0][0] = c;
  r.m[0][2] = -s;
  r.m[2][0] = s;
  r.m[2][2] = c;
  return r;
}

Matrix4x4 RotationAboutZ(double angle) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  Matrix4x4 r;
  r.m[0][0] = c;
  r.m[0][1] = s;
  r.m[1][0] = -s;
  r.m[1][1] = c;
  return r;
}

Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b) {
  Matrix4x4 p;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      p.m[i][j] = b.m[i][0] * a.m[0][j] + b.m[i][1] * a.m[1][j] + b.m[i][2] * a.m[2][j] +
                  b.m[i][3] * a.m[3][j];
    }
  }
  return p;
}

bool MatrixToQuaternion(Quaternion& quaternion, const Matrix4x4& matrix) {
  const auto& m = matrix.m;
  const double d0 = m[0][0];
  const double d1 = m[1][1];
  const double d2 = m[2][2];
  // Four times the square of each component, for a rotation matrix.
  const double candidates[4] = {
      ((d0 - d1) - d2) + 1,
      ((d1 - d0) - d2) + 1,
      (d2 - (d0 + d1)) + 1,
      ((d0 + d1) + d2) + 1,
  };

  // Strictly greater only: ties keep the earlier component, and a comparison with a
  // not-a-number is false, so such a candidate never takes over nor is ever replaced.
  int chosen = 0;
  for (int k = 1; k < 4; ++k) {
    if (candidates[k] > candidates[chosen]) chosen = k;
  }
  if (candidates[chosen] < 0) return false;

  const double component = std::sqrt(candidates[chosen]) * 0.5;
  const double f = 0.25 / component;
  quaternion[chosen] = component;
  switch (chosen) {
    case 0:
      quaternion[1] = (m[1][0] + m[0][1]) * f;
      quaternion[2] = (m[2][0] + m[0][2]) * f;
      quaternion[3] = (m[1][2] - m[2][1]) * f;
      break;
    case 1:
      quaternion[0] = (m[1][0] + m[0][1]) * f;
      quaternion[2] = (m[2][1] + m[1][2]) * f;
      quaternion[3] = (m[2][0] - m[0][2]) * f;
      break;
    case 2:
      quaternion[0] = (m[2][0] + m[0][2]) * f;
      quaternion[1] = (m[2][1] + m[1][2]) * f;
      quaternion[3] = (m[0][1] - m[1][0]) * f;
      break;
    default:
      quaternion[0] = (m[1][2] - m[2][1]) * f;
      quaternion[1] = (m[2][0] - m[0][2]) * f;
      quaternion[2] = (m[0][1] - m[1][0]) * f;
      break;
  }
  return true;
}

}  // namespace korvex
