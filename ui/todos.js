// The to-dos of every note, and a note's own to-dos.
