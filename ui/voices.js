// Speakers named by voice, and the voices Vesko knows.
