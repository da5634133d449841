#!/usr/bin/env bash
# The main job: builds everything and walks the road of one request with zivo demo.
source "$(dirname "$0")/common.sh"
ensure_packages
build release
"$ROOT/build/release/tools/zivo" demo
