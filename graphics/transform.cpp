#include "graphics/transform.h"

void Transform::translate(float dx, float dy, float dz)
{
    position[0] += dx;
    position[1] += dy;
    position[2] += dz;
    Matrix step = matrixTranslation(dx, dy, dz);
    matrixMultiply(&matrix, &matrix, &step);
}

// The camera translates first and then turns: T(position) * Rx * Ry * Rz.
// The angles are not kept; the next call rebuilds from position alone.
void Transform::setRotation(float ax, float ay, float az)
{
    matrix = matrixTranslation(position[0], position[1], position[2]);
    Matrix rotation = matrixIdentity();
    Matrix rx = matrixRotationX(ax);
    Matrix ry = matrixRotationY(ay);
    Matrix rz = matrixRotationZ(az);
    matrixMultiply(&rotation, &rotation, &rx);
    matrixMultiply(&rotation, &rotation, &ry);
    matrixMultiply(&rotation, &rotation, &rz);
    matrixMultiply(&matrix, &matrix, &rotation);
}
