// Rotation arithmetic in double precision: elementary rotation matrices, their product
// and the conversion of a rotation matrix into a quaternion.
#pragma once

namespace korvex {

// A 4x4 matrix of doubles kept as four stored rows: m[r][c]. Stored row r is column r
// of the rotation in column-vector notation (R(i, j) = m[j][i]), so a row vector p is
// transformed as p * m and stored rows 0, 1, 2 are the images of the X, Y, Z axes.
// A new matrix is the identity.
struct Matrix4x4 {
  double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

// Quaternion elements by index: 0 x, 1 y, 2 z, 3 w (the scalar part). A new quaternion
// is the identity rotation (0, 0, 0, 1).
struct Quaternion {
  double q[4] = {0, 0, 0, 1};
  double& operator[](int i) { return q[i]; }
  double operator[](int i) const { return q[i]; }
};

// Right-handed rotations by `angle` radians about one axis.
Matrix4x4 RotationAboutX(double angle);
Matrix4x4 RotationAboutY(double angle);
Matrix4x4 RotationAboutZ(double angle);

// The product a x b: in column-vector notation A * B (b applies first, then a).
// Element p[i][j] = b[i][0]*a[0][j] + b[i][1]*a[1][j] + b[i][2]*a[2][j] + b[i][3]*a[3][j],
// summed from left to right.
Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b);

// Sets `quaternion` from the upper-left 3x3 of `matrix`, choosing the largest of the four
// diagonal candidates (earlier component on ties; a not-a-number candidate never wins)
// and giving that component a non-negative value. Returns false, leaving `quaternion`
// untouched, when the chosen candidate is below zero (only possible with infinities).
bool MatrixToQuaternion(Quaternion& quaternion, const Matrix4x4& matrix);

}  // namespace korvex
