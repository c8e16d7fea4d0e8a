#include "game/game.h"

void Game::computerStep() {}
void Game::playServeRow() {}
