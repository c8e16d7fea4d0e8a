# The match it drives plays its sounds: no sound device is needed for them.
set(environment SDL_AUDIODRIVER=dummy)
