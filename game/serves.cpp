#include "game/game.h"

void Game::loadServes() { serves.clear(); }
