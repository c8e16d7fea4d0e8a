// The speed measurement of a run without a calibration: the clock at the
// first serve's first frame and ten frames later give the frame time, from
// which the point display's length and the serves' resampling follow. The
// clock readings come in with the frames; keeping the result in "cpu.cfg"
// is the caller's, told by a Calibrated event.
#include "game/game.h"

void Game::measureSpeed(uint32_t clockMs)
{
    if (calibrated || (state != Serving && state != Rally)) {
        return;
    }
    if (frameCounter == 1 && measureStart == unsetMeasureTime) {
        measureStart = clockMs; // the first serve of the run begins
    }
    if (frameCounter > 10 && measureEnd == unsetMeasureTime && measureStart != unsetMeasureTime) {
        measureEnd = clockMs;
        const int32_t d = static_cast<int32_t>(measureEnd - measureStart);
        if (d <= 0) {
            // Ten frames within a millisecond tell nothing: keep the 40-frame
            // displays and measure again at a later serve.
            measureStart = unsetMeasureTime;
            measureEnd = unsetMeasureTime;
            return;
        }
        speedFactor = d / ((static_cast<double>(frameCounter) - 1) * 34);
        displayFrames = static_cast<int>(34 / speedFactor);
        calibrated = true;
        GameEvent event;
        event.kind = GameEvent::Calibrated;
        event.frames = displayFrames;
        event.speedFactor = speedFactor;
        events.add(event);
        loadServes();
    }
}
