#include "game/game.h"

uint32_t measureStart = 0xFFFFFFFFu;
uint32_t measureEnd = 0xFFFFFFFFu;

void Game::readCalibration() {}
void Game::measureSpeed() {}
