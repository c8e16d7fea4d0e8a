// The pose of a scene object: position and angles in double precision, and
// the world matrix rebuilt from them in single precision.
#include "scene/scene.h"

void SceneObject::setPosition(double x, double y, double z)
{
    position[0] = x;
    position[1] = y;
    position[2] = z;
    updateWorld(position[0], position[1], position[2], angles[0], angles[1], angles[2]);
}

// Angles accumulate without wrapping; sine and cosine don't mind.
void SceneObject::rotate(double dax, double day, double daz)
{
    angles[0] += dax;
    angles[1] += day;
    angles[2] += daz;
    updateWorld(position[0], position[1], position[2], angles[0], angles[1], angles[2]);
}

// Objects turn about their own origin (X, then Y, then Z) and then move:
// Rx * Ry * Rz * T. With no angle at all the three rotations are skipped.
void SceneObject::updateWorld(double x, double y, double z, double ax, double ay, double az)
{
    world = matrixTranslation(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    if (ax == 0.0 && ay == 0.0 && az == 0.0) {
        return;
    }
    Matrix rotation = matrixIdentity();
    Matrix rx = matrixRotationX(static_cast<float>(ax));
    Matrix ry = matrixRotationY(static_cast<float>(ay));
    Matrix rz = matrixRotationZ(static_cast<float>(az));
    matrixMultiply(&rotation, &rotation, &rx);
    matrixMultiply(&rotation, &rotation, &ry);
    matrixMultiply(&rotation, &rotation, &rz);
    matrixMultiply(&world, &rotation, &world);
}
