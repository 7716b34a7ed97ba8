#!/usr/bin/env bash
# Prepares everything the project needs, idempotently: the Debian packages,
# a Python 3.13 virtual environment in .venv, the Python packages, and the
# kevrola_core extension with the quarn package installed into the venv.
# A second run with nothing changed only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

log() { printf '[setup] %s\n' "$*"; }

# --- system packages -------------------------------------------------------
mapfile -t system_packages < <(grep -v '^\s*#' requirements/system-packages.txt | awk 'NF {print $1}')
missing=()
for pkg in "${system_packages[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if ((${#missing[@]})); then
  log "installing system packages: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# --- a Python 3.13 interpreter ---------------------------------------------
is_python_313_plus() {
  "$1" -c 'import sys; sys.exit(0 if sys.version_info >= (3, 13) else 1)' >/dev/null 2>&1
}
find_python() {
  local candidates=()
  [ -n "${QUARN_PYTHON:-}" ] && candidates+=("$QUARN_PYTHON")
  local pyenv_root="${PYENV_ROOT:-${HOME:-/root}/.pyenv}"
  command -v pyenv >/dev/null 2>&1 && pyenv_root=$(pyenv root)
  for dir in $(ls -d "$pyenv_root"/versions/3.1[3-9]* 2>/dev/null | sort -rV); do
    candidates+=("$dir/bin/python3")
  done
  candidates+=(python3.13 /usr/bin/python3.13 /usr/local/bin/python3.13 python3)
  for c in "${candidates[@]}"; do
    if is_python_313_plus "$c"; then
      command -v "$c" 2>/dev/null || echo "$c"
      return 0
    fi
  done
  return 1
}

if [ ! -x .venv/bin/python ] || ! is_python_313_plus .venv/bin/python; then
  python=$(find_python) || {
    log "no Python 3.13 found; trying the system packages"
    apt-get install -y -qq python3.13 python3.13-venv python3.13-dev >/dev/null
    python=$(find_python) || { log "error: Python 3.13 or later is required"; exit 1; }
  }
  log "creating .venv with $python ($("$python" --version))"
  rm -rf .venv
  "$python" -m venv .venv
fi
py="$root/.venv/bin/python"

# --- Python packages -------------------------------------------------------
req_hash=$(sha1sum requirements/dev.txt | cut -d' ' -f1)
if [ "$(cat .venv/.requirements-hash 2>/dev/null)" != "$req_hash" ]; then
  log "installing Python packages"
  "$py" -m pip install -q --disable-pip-version-check --upgrade pip
  "$py" -m pip install -q --disable-pip-version-check -r requirements/dev.txt
  echo "$req_hash" > .venv/.requirements-hash
fi

# --- the extension and the package ----------------------------------------
src_hash=$( (find core bindings python -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.py' -o -name '*.pyi' -o -name 'py.typed' \) -print0 | sort -z | xargs -0 sha1sum; sha1sum CMakeLists.txt pyproject.toml requirements/dev.txt) | sha1sum | cut -d' ' -f1)
if [ "$(cat .venv/.package-hash 2>/dev/null)" != "$src_hash" ]; then
  log "building and installing quarn (kevrola_core)"
  export PATH="$root/.venv/bin:$PATH"
  "$py" -m pip install -q --disable-pip-version-check --no-build-isolation --no-deps . \
    || { log "error: the build failed"; exit 1; }
  echo "$src_hash" > .venv/.package-hash
fi
