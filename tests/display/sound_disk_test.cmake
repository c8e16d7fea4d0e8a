set(processors 2) # a game on the software renderer and its X server
