#!/usr/bin/env python3
"""The time from a click on a note's Play to its first sound, read off the audio itself.

Run by bench/first_play.sh inside scripts/desktop-session, with the real `vesko` showing its
first note. Everything the program plays goes to the null sink "speakers"; its monitor is
recorded here the whole time, with the clock time of every read, so each sample's time is
known to about one read (5 ms). A click is a press and release through XTest, timed between
them. Each round: the note waits a while as a user would, Play is clicked, the first sample
louder than the threshold is found, Play is clicked again to pause, and "j" opens the next
note.

    first_play.py CONSOLE_LOG PLAY_X PLAY_Y ROUNDS
"""
import array
import os
import ctypes
import re
import subprocess
import sys
import threading
import time

RATE = 44100
LOUD = 1000  # of 32767; the recordings are a tone at half of full scale
NO_SOUND_S = 10.0
# How long a note is open before Play is clicked (VESKO_PLAY_WAIT, seconds).
WAIT_BEFORE_PLAY_S = float(os.environ.get("VESKO_PLAY_WAIT", "2"))


class Monitor:
    """The sink's monitor, recorded into memory with the time of each read."""

    def __init__(self):
        self.data = bytearray()
        self.reads = []  # (time after the read, samples recorded by then)
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(
            ["parec", "--device=speakers.monitor", "--format=s16le", f"--rate={RATE}",
             "--channels=1", "--latency-msec=5", "--raw"],
            stdout=subprocess.PIPE, bufsize=0)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            chunk = self.proc.stdout.read(441)
            if not chunk:
                return
            now = time.monotonic()
            with self.lock:
                self.data.extend(chunk)
                self.reads.append((now, len(self.data) // 2))

    def samples(self):
        with self.lock:
            return len(self.data) // 2

    def first_loud(self, since):
        with self.lock:
            a = array.array("h")
            a.frombytes(bytes(self.data[since * 2:(len(self.data) // 2) * 2]))
        for i, v in enumerate(a):
            if abs(v) > LOUD:
                return since + i
        return None

    def time_of(self, sample):
        # A read is late by however long the reader waited, never early: the earliest estimate
        # of the reads that hold the sample is the best.
        with self.lock:
            return min(t - (n - sample) / RATE for t, n in self.reads if n > sample)

    def stop(self):
        self.proc.kill()


class Pointer:
    def __init__(self):
        x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.x11 = x11
        self.display = x11.XOpenDisplay(None)
        if not self.display:
            sys.exit("first_play: no display")

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XFlush(self.display)

    def click(self):
        """Clicks where the pointer is; returns the time of the press."""
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.x11.XFlush(self.display)
        pressed = time.monotonic()
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XFlush(self.display)
        return pressed


def opened_notes(console):
    with open(console, errors="replace") as f:
        return len(re.findall(r"vesko-timing open-note", f.read()))


def wait_for(check, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.02)
    sys.exit(f"first_play: {what} after {seconds} s")


def main():
    console, x, y, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    monitor = Monitor()
    pointer = Pointer()
    wait_for(lambda: monitor.samples() > RATE // 2, 10, "nothing recorded from the sink")
    wait_for(lambda: opened_notes(console) >= 1, 60, "no note open")
    pointer.move(x, y)
    figures = []
    for r in range(rounds):
        time.sleep(WAIT_BEFORE_PLAY_S)
        since = monitor.samples()
        clicked = pointer.click()
        sound = None
        deadline = time.monotonic() + NO_SOUND_S
        while sound is None and time.monotonic() < deadline:
            time.sleep(0.02)
            sound = monitor.first_loud(since)
        if sound is None:
            sys.exit(f"first_play: round {r + 1}: no sound {NO_SOUND_S} s after the click")
        ms = (monitor.time_of(sound) - clicked) * 1000
        figures.append(ms)
        print(f"round {r + 1}: {ms:.0f} ms", flush=True)
        time.sleep(0.3)
        pointer.click()  # pause
        if r + 1 < rounds:
            before = opened_notes(console)
            time.sleep(0.3)
            subprocess.run(["xdotool", "key", "j"], check=True)
            wait_for(lambda: opened_notes(console) > before, 20, "the next note didn't open")
    monitor.stop()
    figures.sort()
    print("first_play_ms " + " ".join(f"{m:.0f}" for m in figures))
    print(f"first_play_ms median {figures[len(figures) // 2]:.0f} max {figures[-1]:.0f}")


if __name__ == "__main__":
    main()
