// Recovery of interrupted recordings.
