// Matrices, the camera Transform and the object pose.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "graphics/matrix.h"
#include "graphics/transform.h"
#include "scene/scene.h"

namespace {

const double pi = 3.1415926535;

// The left factor is a copy, so callers may pass a named matrix and keep it unchanged. The result
// is written over that copy, which relies on matrixMultiply allowing its output to be a factor;
// ProductMayWriteOverEitherFactor checks that.
Matrix product(Matrix a, const Matrix& b)
{
    matrixMultiply(&a, &a, &b);
    return a;
}

// Groups from the left, (a * b) * c. Float products can differ in the last bits when grouped
// otherwise, and the object pose tests compare exactly, so keep this order.
Matrix product(const Matrix& a, const Matrix& b, const Matrix& c)
{
    return product(product(a, b), c);
}

// A row vector times the matrix (w = 1).
void apply(const Matrix& m, const float in[3], float out[3])
{
    // The fourth row is added once because w is 1. The resulting w is neither computed nor divided
    // by, so this suits moves and rotations but not a projection. in and out must be different
    // arrays, since out[0] is written before in[0] is read for the next column.
    for (int c = 0; c < 3; c++) {
        out[c] = in[0] * m.m[0][c] + in[1] * m.m[1][c] + in[2] * m.m[2][c] + m.m[3][c];
    }
}

// Exact comparison: a difference in the last bit fails, though -0 and 0 count as equal.
void expectSame(const Matrix& expected, const Matrix& actual)
{
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            EXPECT_EQ(expected.m[r][c], actual.m[r][c]) << "element " << r << "," << c;
        }
    }
}

void expectNear(const Matrix& expected, const Matrix& actual, float tolerance)
{
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            EXPECT_NEAR(expected.m[r][c], actual.m[r][c], tolerance) << "element " << r << "," << c;
        }
    }
}

} // namespace

// The building blocks, element by element: translation in the fourth row,
// rotations with sin above or below the diagonal as a row-vector point
// needs them (p' = p * M).
TEST(Matrix, BuildingBlocksHaveTheirElementsInPlace)
{
    const float a = 0.5f;
    // Taken in float, because the elements are compared exactly below.
    const float c = std::cos(a);
    const float s = std::sin(a);
    struct Case {
        const char* name;
        Matrix built;
        float expected[16];
    } cases[] = {
        {"T", matrixTranslation(2, 3, 4), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 3, 4, 1}},
        {"S", matrixScaling(2, 3, 4), {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}},
        {"Rx", matrixRotationX(a), {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1}},
        {"Ry", matrixRotationY(a), {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1}},
        {"Rz", matrixRotationZ(a), {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"I", matrixIdentity(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
    };
    for (const Case& k : cases) {
        for (int i = 0; i < 16; i++) {
            // The expected values run row by row: i = 12 is m[3][0], the x of the translation, and
            // i = 6 is m[1][2], the sine in Rx.
            EXPECT_EQ(k.expected[i], k.built.m[i / 4][i % 4]) << k.name << " element " << i;
        }
    }
}

TEST(Matrix, ProductAppliesTheLeftMatrixFirst)
{
    // Turn a quarter about Z, then move along x: (1, 0, 0) -> (0, 1, 0) -> (10, 1, 0).
    Matrix m = product(matrixRotationZ(static_cast<float>(pi / 2)), matrixTranslation(10, 0, 0));
    float in[3] = {1, 0, 0};
    float out[3];
    apply(m, in, out);
    // In the other order the point would go to (11, 0, 0) and then turn to (0, 11, 0). The
    // tolerance is needed because the cosine of a float quarter turn is not exactly zero.
    EXPECT_NEAR(10.0f, out[0], 1e-5f);
    EXPECT_NEAR(1.0f, out[1], 1e-5f);
    EXPECT_NEAR(0.0f, out[2], 1e-5f);
}

TEST(Matrix, ProductMayWriteOverEitherFactor)
{
    Matrix a = product(matrixRotationX(0.3f), matrixTranslation(1, 2, 3));
    Matrix b = product(matrixRotationY(-1.1f), matrixScaling(2, 1, 0.5f));
    Matrix expected;
    // The reference result goes to a separate matrix. A multiply that stored elements while still
    // reading its factors would pass here and differ in the aliased calls below.
    matrixMultiply(&expected, &a, &b);

    Matrix intoA = a;
    matrixMultiply(&intoA, &intoA, &b);
    expectSame(expected, intoA);

    Matrix intoB = b;
    matrixMultiply(&intoB, &a, &intoB);
    expectSame(expected, intoB);

    // The hardest case: the output is both factors at once.
    Matrix square = a;
    Matrix expectedSquare;
    matrixMultiply(&expectedSquare, &a, &a);
    matrixMultiply(&square, &square, &square);
    expectSame(expectedSquare, square);
}

// The game's projection: 45 degrees vertical, 800 x 600, near 100, far 400.
TEST(Matrix, PerspectiveOfTheGameHasItsWorkedValues)
{
    // Both sizes are cast before dividing; an integer division would give 1.
    float aspect = static_cast<float>(800) / static_cast<float>(600);
    EXPECT_FLOAT_EQ(1.3333334f, aspect);
    Matrix p = matrixPerspectiveFovLH(0.7853982f, aspect, 100.0f, 400.0f);
    // The height scale is 1 / tan(22.5 degrees) = 2.4142, and the width scale is that divided by
    // the aspect, 1.8107.
    EXPECT_FLOAT_EQ(1.8106600f, p.m[0][0]);
    EXPECT_FLOAT_EQ(2.4142134f, p.m[1][1]);
    // Depth scale is far / (far - near) = 400 / 300, and the offset in m[3][2] is -100 times that.
    // The 1 in m[2][3] copies the view depth into w for the later division.
    EXPECT_FLOAT_EQ(1.3333334f, p.m[2][2]);
    EXPECT_EQ(1.0f, p.m[2][3]);
    EXPECT_FLOAT_EQ(-133.33334f, p.m[3][2]);
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            // Five elements were checked above. The rest must be zero, including m[3][3], which is
            // 1 in the other building blocks.
            bool named = (r == c && r < 3) || (r == 2 && c == 3) || (r == 3 && c == 2);
            if (!named) {
                EXPECT_EQ(0.0f, p.m[r][c]) << r << "," << c;
            }
        }
    }
    // Near and far planes land on depths 0 and 1.
    for (float z : {100.0f, 400.0f}) {
        // At z = 100 this is 133.33 - 133.33 = 0; at z = 400 it is 533.33 - 133.33 = 400, and
        // divided by w = 400 gives 1.
        float clipZ = z * p.m[2][2] + p.m[3][2];
        float clipW = z * p.m[2][3];
        EXPECT_NEAR(z == 100.0f ? 0.0f : 1.0f, clipZ / clipW, 1e-6f);
    }
}

TEST(Transform, StartsAsIdentityAtTheOrigin)
{
    Transform camera;
    expectSame(matrixIdentity(), camera.matrix);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(0.0f, camera.position[i]);
        EXPECT_EQ(0.0f, camera.panStep[i]);
    }
}

// The camera's edge cases, one row each: the steps taken and the matrix
// they must leave.
TEST(Transform, TranslateAndSetRotationCases)
{
    struct Case {
        const char* name;
        std::function<void(Transform&)> steps;
        float position[3];
        Matrix expected;
    } cases[] = {
        {"setRotation with no angles leaves the pure translation",
         [](Transform& t) {
             t.translate(1, 2, 3);
             t.setRotation(0, 0, 0);
         },
         {1, 2, 3}, matrixTranslation(1, 2, 3)},
        {"two translations add up and multiply on",
         [](Transform& t) {
             t.translate(1, 2, 3);
             t.translate(-4, 5, 0.5f);
         },
         {-3, 7, 3.5f}, product(matrixTranslation(1, 2, 3), matrixTranslation(-4, 5, 0.5f))},
        {"a translation after setRotation acts after the rotation",
         [](Transform& t) {
             t.translate(0, -120, 270);
             t.setRotation(-0.2f, 0.1f, 0.3f);
             // The position simply adds up to x = 5, unturned, while the matrix gets this move
             // multiplied on after the rotation.
             t.translate(5, 0, 0);
         },
         {5, -120, 270},
         product(product(matrixTranslation(0, -120, 270), matrixRotationX(-0.2f), matrixRotationY(0.1f)),
                 matrixRotationZ(0.3f), matrixTranslation(5, 0, 0))},
        {"the next setRotation rebuilds from the position alone",
         [](Transform& t) {
             t.translate(0, -120, 270);
             t.setRotation(-0.2f, 0.1f, 0.3f);
             t.translate(5, 0, 0);
             // The new angles replace the old ones instead of adding to them, and the x move of 5,
             // which came after the rotation, now comes before it along with the rest of the
             // position.
             t.setRotation(0.4f, 0, 0);
         },
         {5, -120, 270}, product(matrixTranslation(5, -120, 270), matrixRotationX(0.4f))},
    };
    for (const Case& k : cases) {
        Transform t;
        k.steps(t);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(k.position[i], t.position[i]) << k.name;
        }
        // The tolerance is absolute: near 270 neighbouring floats are about 0.00003 apart, so 1e-4
        // leaves room for only a few rounding steps.
        expectNear(k.expected, t.matrix, 1e-4f);
        EXPECT_EQ(0.0f, t.panStep[0]) << k.name;
    }
}

// The start-up camera: eye at (0, 120, -270), looking along +z, tilted 0.2
// radians down.
TEST(Transform, StartUpCameraLooksDownTheCourtFromBehind)
{
    Transform camera;
    // The translation is the eye position negated, so the eye lands on the origin, where the
    // rotation can't move it.
    camera.translate(0, -120, 270);
    camera.setRotation(-0.2f, 0, 0);
    float eye[3] = {0, 120, -270};
    float out[3];
    apply(camera.matrix, eye, out);
    for (float v : out) {
        EXPECT_NEAR(0.0f, v, 1e-4f);
    }
    // A point 100 units along the tilted view, about (0, 100.13, -171.99). The translation makes
    // it (0, -19.87, 98.01), and the rotation brings it onto the z axis at 100.
    float ahead[3] = {0, static_cast<float>(120 - 100 * std::sin(0.2)),
                      static_cast<float>(-270 + 100 * std::cos(0.2))};
    apply(camera.matrix, ahead, out);
    EXPECT_NEAR(0.0f, out[0], 1e-3f);
    EXPECT_NEAR(0.0f, out[1], 1e-3f);
    EXPECT_NEAR(100.0f, out[2], 1e-3f);
}

TEST(ObjectPose, FreshObjectTurnedUpright)
{
    SceneObject object;
    expectSame(matrixIdentity(), object.world);
    object.rotate(-pi / 2, pi, 0);
    EXPECT_EQ(-pi / 2, object.angles[0]);
    EXPECT_EQ(pi, object.angles[1]);
    EXPECT_EQ(0.0, object.angles[2]);
    Matrix expected = product(matrixRotationX(static_cast<float>(-pi / 2)),
                              matrixRotationY(static_cast<float>(pi)), matrixTranslation(0, 0, 0));
    expectSame(expected, object.world);
}

TEST(ObjectPose, RotationComesBeforeTheMoveAndPositionKeepsTheAngles)
{
    SceneObject object;
    object.rotate(0.1, 0.2, 0.3);
    object.setPosition(10.5, -2.25, 40);
    EXPECT_EQ(0.2, object.angles[1]);
    Matrix expected = product(product(matrixRotationX(0.1f), matrixRotationY(0.2f), matrixRotationZ(0.3f)),
                              matrixTranslation(10.5f, -2.25f, 40.0f));
    expectSame(expected, object.world);
    object.rotate(0, 0, 0.1); // keeps the position
    EXPECT_EQ(10.5, object.position[0]);
    // The move is the last factor, so the fourth row holds the position itself, whatever the
    // angles are.
    EXPECT_FLOAT_EQ(10.5f, object.world.m[3][0]);
}

// The shortcut for unturned objects gives what the full product would.
TEST(ObjectPose, UnturnedObjectGetsTheSameWorldAsTheFullProduct)
{
    SceneObject object;
    object.setPosition(-85.3, 115.0, -50.7);
    Matrix full = product(product(matrixRotationX(0), matrixRotationY(0), matrixRotationZ(0)),
                          matrixTranslation(-85.3f, 115.0f, -50.7f));
    // The full product may carry -0 from the negated sine of zero; the comparison accepts that as
    // 0.
    expectSame(full, object.world);
}

// The ball turns a little every frame for a whole match; the angles grow
// and the matrix stays the rotation of the angle modulo a full turn.
TEST(ObjectPose, GrowingAnglesStillGiveTheRightRotation)
{
    SceneObject ball;
    for (int frame = 0; frame < 10000; frame++) {
        ball.rotate(0.0, 0.0, 0.05);
    }
    // The angle is summed without wrapping: 10000 steps of 0.05 make 500, give or take the
    // rounding of the additions.
    EXPECT_NEAR(500.0, ball.angles[2], 1e-9);
    // 79 full turns fit into 500, leaving about 3.628 radians.
    double wrapped = std::fmod(500.0, 2 * 3.14159265358979);
    Matrix expected = matrixRotationZ(static_cast<float>(wrapped));
    expectNear(expected, ball.world, 1e-4f);
}
