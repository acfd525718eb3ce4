#!/usr/bin/python3
# Records the descriptors this process was started with: one "N target" line each, into the file
# that ORVANE_FD_RECORD names (its parent folder; a unique name per process, written whole and then
# renamed into place) or else the first argument names. The listing's own descriptor is closed by
# the time its target is read, and so left out. With "serve" after the file, it then lingers.
import os
import sys

entries = []
for name in sorted(os.listdir("/proc/self/fd"), key=int):
    try:
        entries.append(f"{name} {os.readlink(f'/proc/self/fd/{name}')}")
    except OSError:
        pass

folder = os.environ.get("ORVANE_FD_RECORD")
if folder:
    label = os.environ.get("ORVANE_FD_LABEL", os.path.basename(sys.argv[0]))
    target = os.path.join(folder, f"{label}-{os.getpid()}")
else:
    target = sys.argv[1]
with open(target + ".part", "w") as out:
    out.write("\n".join(entries) + "\n")
os.rename(target + ".part", target)

if "serve" in sys.argv[1:]:
    import time
    time.sleep(60)
