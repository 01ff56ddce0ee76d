#!/usr/bin/env bash
# The demo: writes a small SGI file and probes it through the module.
set -euo pipefail
build=$1
out=${DEMO_DIR:-$(dirname "$build")/../demo-output}
mkdir -p "$out"
"$build/sgi_first_probe" "$out/first.sgi"
