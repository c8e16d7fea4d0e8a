#pragma once
// 4 x 4 single-precision matrices in the row-vector convention: a point is a
// row vector multiplied from the left (p' = p * M), a translation sits in the
// fourth row, and in A * B the transform A is applied first.

struct Matrix {
    float m[4][4]; // m[row][column], rows and columns counted from 0
};

Matrix matrixIdentity();
Matrix matrixTranslation(float x, float y, float z);
Matrix matrixScaling(float x, float y, float z);
Matrix matrixRotationX(float angle);
Matrix matrixRotationY(float angle);
Matrix matrixRotationZ(float angle);

// out = a * b; out may be the same matrix as a or b.
void matrixMultiply(Matrix* out, const Matrix* a, const Matrix* b);

// Left-handed perspective projection: vertical field of view fovY (radians),
// aspect = width / height, near and far planes.
Matrix matrixPerspectiveFovLH(float fovY, float aspect, float nearZ, float farZ);
