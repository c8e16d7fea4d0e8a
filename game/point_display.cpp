// The set-up of a point display: the winner's score goes up, the units digit
// is prepared to morph from the old digit into the new one in the morph
// region of the scene vertex buffer, and the ball's flight to the winner's
// serve spot is planned. The per-frame step is in game.cpp.
#include "game/game.h"

#include <algorithm>

#include "core/error.h"
#include "scene/scene.h"

namespace {

int cornerIndex(const Face& face, int corner)
{
    return corner == 0 ? face.a : corner == 1 ? face.b : face.c;
}

int cornerIndex(const TexFace& face, int corner)
{
    return corner == 0 ? face.a : corner == 1 ? face.b : face.c;
}

// The cubic Hermite segment from p0 (tangent t0) to p1 (tangent t1).
double hermite(double t, double p0, double t0, double p1, double t1)
{
    const double t2 = t * t;
    const double t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * p0 + (t3 - 2 * t2 + t) * t0 + (-2 * t3 + 3 * t2) * p1 +
           (t3 - t2) * t1;
}

// Writes the corners of a digit model into the morph region, with the
// texture coordinates its material gives them. Faces the model does not have
// become degenerate triangles at the origin, which draw nothing.
void fillMorphRegion(const Scene& scene, const SceneObject& digit, int faceCount,
                     SceneVertex* region)
{
    for (int f = 0; f < faceCount; f++) {
        for (int c = 0; c < 3; c++) {
            SceneVertex& vertex = region[3 * f + c];
            vertex.x = vertex.y = vertex.z = 0;
            vertex.u = vertex.v = 0;
            if (f >= digit.numFaces) {
                continue;
            }
            const Face& face = digit.faces[f];
            const Vec3f& p = digit.positions[cornerIndex(face, c)];
            vertex.x = p.x;
            vertex.y = p.y;
            vertex.z = p.z;
            const Material& material = scene.materials[face.material];
            if (f < static_cast<int>(material.texFaces.size())) {
                const int t = cornerIndex(material.texFaces[f], c);
                if (t >= 0 && t < static_cast<int>(material.texVertices.size())) {
                    vertex.u = material.texVertices[t].u;
                    vertex.v = material.texVertices[t].v;
                }
            }
        }
    }
}

} // namespace

void Game::setUpPointDisplay(Scene& scene, bool award)
{
    state = PointDisplay;
    displayTripled = slowMotion;
    if (slowMotion) {
        displayFrames = displayFrames * 3; // given back when the display ends
    }
    const int length = displayFrames;

    if (award) {
        players[pointWinner].score += 1;
    }

    // The morph steps, per corner of the digit-0 topology that all ten digit
    // models share. Should a model have fewer faces, only the faces both
    // models have move.
    const SceneObject* digits = &scene.objects[scene.runObjectCount];
    const int n = digits[0].numFaces;
    digitFaceCount = n;
    morphDx.assign(3 * static_cast<size_t>(n), 0.0);
    morphDy.assign(3 * static_cast<size_t>(n), 0.0);
    morphDz.assign(3 * static_cast<size_t>(n), 0.0);

    const int score = players[pointWinner].score;
    const int newDigit = score % 10;
    const int oldDigit = award ? (score - 1) % 10 : score % 10;
    const SceneObject& from = digits[oldDigit];
    const SceneObject& to = digits[newDigit];
    // A display of no frames has no steps: it shows the new digit at once.
    if (length > 0) {
        const int common = std::min({n, from.numFaces, to.numFaces});
        for (int f = 0; f < common; f++) {
            for (int c = 0; c < 3; c++) {
                const int j = 3 * f + c;
                const Vec3f& a = from.positions[cornerIndex(from.faces[f], c)];
                const Vec3f& b = to.positions[cornerIndex(to.faces[f], c)];
                morphDx[j] = (static_cast<double>(b.x) - a.x) / length;
                morphDy[j] = (static_cast<double>(b.y) - a.y) / length;
                morphDz[j] = (static_cast<double>(b.z) - a.z) / length;
            }
        }
    }

    uint8_t* data = nullptr;
    if (scene.device.lockVertexBuffer(scene.vertexBuffer, 0, 0, &data, 0) < 0) {
        throw Error("Error in locking VertexBuffer!");
    }
    digitVertices = reinterpret_cast<float*>(data);
    displayOpen = true;
    SceneVertex* region = reinterpret_cast<SceneVertex*>(data) + 3 * static_cast<size_t>(scene.totalFaces);
    fillMorphRegion(scene, length > 0 ? from : to, n, region);

    // The ball's flight. On the winner's side already, it glides straight to
    // the serve spot; otherwise it follows the path over the net.
    if (ball.x < 0) {
        ballSide = 0;
    } else if (ball.x > 0) {
        ballSide = 1;
    }
    const double spotX = pointWinner == 0 ? -50.0 : 50.0;
    if (ballSide == pointWinner && length > 0) {
        ballStepY = (50 - ball.y) / length;
        ballStepX = (spotX - ball.x) / length;
    } else if (ballSide == pointWinner) {
        ballStepX = ballStepY = 0;
    }

    // Up from where the ball is to (0, 150) above the net, then down to the
    // serve spot on the other side; the first segment starts at rest.
    const double x0 = ball.x;
    const double y0 = ball.y;
    const double bendX = ballSide == 0 ? 50 - x0 : -50 - x0;
    const double bendY = 50 - y0;
    const double landX = ballSide == 0 ? 50 : -50;
    const double landTangentX = ballSide == 0 ? -80 : 80;
    ballPathX.assign(static_cast<size_t>(std::max(length, 0)), 0.0);
    ballPathY.assign(static_cast<size_t>(std::max(length, 0)), 0.0);
    const int half = length / 2;
    for (int i = 0; i < half; i++) {
        const double t = i * 2.0 / length;
        ballPathX[i] = hermite(t, x0, 0, 0, bendX);
        ballPathY[i] = hermite(t, y0, 0, 150, bendY);
    }
    for (int i = half; i < length; i++) {
        const double t = (i - half) * 2.0 / length;
        ballPathX[i] = hermite(t, 0, bendX, landX, landTangentX);
        ballPathY[i] = hermite(t, 150, bendY, 50, 0);
    }

    displayFrame = 0;
}
