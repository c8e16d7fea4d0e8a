/*
 * Builds the transforms that place models and project them, and chains them by multiplication.
 * Each builder returns a fresh matrix, starting from zero or identity and setting only the
 * elements that differ; matrixMultiply then joins them in the order they are to act.
 */
#include "graphics/matrix.h"

#include <cmath>

// Every matrix is built in single precision, element by element, so the
// camera and the models land on the same floats on every build.

Matrix matrixIdentity()
{
    Matrix out = {};
    out.m[0][0] = 1.0f;
    out.m[1][1] = 1.0f;
    out.m[2][2] = 1.0f;
    out.m[3][3] = 1.0f;
    return out;
}

Matrix matrixTranslation(float x, float y, float z)
{
    Matrix out = matrixIdentity();
    out.m[3][0] = x;
    out.m[3][1] = y;
    out.m[3][2] = z;
    return out;
}

Matrix matrixScaling(float x, float y, float z)
{
    Matrix out = {};
    out.m[0][0] = x;
    out.m[1][1] = y;
    out.m[2][2] = z;
    out.m[3][3] = 1.0f;
    return out;
}

// A positive angle turns +Y towards +Z: at 90 degrees the point (0, 1, 0) picks out row 1 and
// becomes (0, 0, 1).
Matrix matrixRotationX(float angle)
{
    float c = std::cos(angle);
    float s = std::sin(angle);
    Matrix out = matrixIdentity();
    out.m[1][1] = c;
    out.m[1][2] = s;
    out.m[2][1] = -s;
    out.m[2][2] = c;
    return out;
}

// The minus sign sits in row 0 here, so a positive angle turns +Z towards +X.
Matrix matrixRotationY(float angle)
{
    float c = std::cos(angle);
    float s = std::sin(angle);
    Matrix out = matrixIdentity();
    out.m[0][0] = c;
    out.m[0][2] = -s;
    out.m[2][0] = s;
    out.m[2][2] = c;
    return out;
}

// A positive angle turns +X towards +Y.
Matrix matrixRotationZ(float angle)
{
    float c = std::cos(angle);
    float s = std::sin(angle);
    Matrix out = matrixIdentity();
    out.m[0][0] = c;
    out.m[0][1] = s;
    out.m[1][0] = -s;
    out.m[1][1] = c;
    return out;
}

void matrixMultiply(Matrix* out, const Matrix* a, const Matrix* b)
{
    // Into a temporary first: out may be a or b.
    Matrix product;
    for (int row = 0; row < 4; row++) {
        for (int column = 0; column < 4; column++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++) {
                sum += a->m[row][k] * b->m[k][column];
            }
            product.m[row][column] = sum;
        }
    }
    *out = product;
}

Matrix matrixPerspectiveFovLH(float fovY, float aspect, float nearZ, float farZ)
{
    float yScale = 1.0f / std::tan(fovY / 2.0f);
    float xScale = yScale / aspect;
    Matrix out = {};
    out.m[0][0] = xScale;
    out.m[1][1] = yScale;
    out.m[2][2] = farZ / (farZ - nearZ);
    // Copies view z into w, so the later division by w shrinks what is far. With planes 100 and
    // 400, z = 100 gives depth 0 / 100 = 0 and z = 400 gives 400 / 400 = 1. The planes must
    // differ.
    out.m[2][3] = 1.0f;
    out.m[3][2] = -nearZ * farZ / (farZ - nearZ);
    return out;
}
