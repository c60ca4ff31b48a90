"""The private X server of scripts/with-xvfb.sh answers every client, one after another.

A real-window test opens a connection to ask whether the server answers, closes it and opens the one it keeps; a
server that starts itself over when its last client leaves refuses a client that comes in that moment. Run under
with-xvfb.sh, this connects and disconnects 300 times in a row and fails when any connection is refused."""
import ctypes
import ctypes.util
import os
import sys

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

name = os.environ.get("DISPLAY", "").encode()
if not name:
    sys.exit("no DISPLAY: run under scripts/with-xvfb.sh")
refused = 0
for _ in range(300):
    display = x11.XOpenDisplay(name)
    if not display:
        refused += 1
        continue
    x11.XCloseDisplay(display)
if refused:
    sys.exit(f"{refused} of 300 connections to {name.decode()} were refused")
print("300 connections, none refused")
