#!/usr/bin/env python3
"""Fails when more than 5% of the names in the start order list are missing from the linked
window application: the linker passes over missing names in silence, and a list that has
drifted from the code lays out less and less of the start side by side. Run
tools/start_order.sh to write the list anew.

  start_order_check.py EXECUTABLE LIST
"""
import subprocess
import sys

LIMIT = 0.05

if len(sys.argv) != 3:
    sys.exit(__doc__)
executable, listing = sys.argv[1:]
with open(listing, errors="replace") as f:
    wanted = [line.strip() for line in f if line.strip() and not line.startswith("#")]
symbols = subprocess.run(["nm", "--defined-only", executable], check=True, capture_output=True,
                         text=True, errors="replace").stdout
defined = {line.split()[-1] for line in symbols.splitlines() if line.strip()}
missing = [name for name in wanted if name not in defined]
share = len(missing) / len(wanted) if wanted else 1.0
if share > LIMIT:
    print(f"start_order_check: {len(missing)} of the {len(wanted)} names in {listing} "
          f"({share:.0%}) are not in {executable}, more than {LIMIT:.0%}; run "
          f"tools/start_order.sh to write the list anew. The first of them: "
          + ", ".join(missing[:5]), file=sys.stderr)
    sys.exit(1)
print(f"start_order_check: {len(missing)} of {len(wanted)} names missing ({share:.1%})")
