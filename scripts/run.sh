#!/usr/bin/env bash
# Sets everything up, then profiles the bundled example dataset and prints it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
exec .venv/bin/python examples/show_profile.py "$@"
