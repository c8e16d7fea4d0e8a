#pragma once
// The camera's pose. Its matrix is the view matrix: the world is moved by
// position and then turned about the view's X, Y and Z axes.
#include "graphics/matrix.h"

class Transform {
public:
    Matrix matrix = matrixIdentity(); // the view matrix
    float position[3] = {0, 0, 0};    // sum of all translations so far
    float panStep[3] = {0, 0, 0};     // [0]: the last sideways pan step of the match camera

    // Relative move: position += d; matrix = matrix * T(d).
    void translate(float dx, float dy, float dz);

    // Absolute orientation: matrix = T(position) * Rx(ax) * Ry(ay) * Rz(az).
    void setRotation(float ax, float ay, float az);
};
