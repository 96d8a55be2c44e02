# CoreAudio sources of the MME back end.
