#!/usr/bin/env bash
# The nightly soak (not part of the test command): one hour of audio time
# rendered at full speed through Module.sem under the asan preset, with random
# automation of every input on a 24-bit stereo loop file in repeat mode.
# Fails on any sanitizer finding or broken output invariant.
#
#   scripts/nightly-soak.sh [seed]
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seed=${1:-$(date +%s)}
QX_SOAK_AUDIO_SECONDS=3600 exec "$ROOT/scripts/soak.sh" 1000000000 "$seed"
