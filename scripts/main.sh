#!/usr/bin/env bash
# The main job: builds everything and decodes the sample message stream with zivo.
source "$(dirname "$0")/common.sh"
ensure_packages
build release
"$ROOT/build/release/tools/zivo" decode "$ROOT/examples/sample.vade"
