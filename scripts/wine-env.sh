# Sourced: the environment for running the project's Windows programs under
# wine, headless, in a prefix of the project's own.
state=${KAVIX_WINE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/wine}
mkdir -p "$state"
# winedbg disabled: a crash then exits non-zero instead of wine's usual 0.
# No TMPDIR of our own: wine 10's wineboot aborts under one.
export WINEPREFIX="$state/prefix" WINEDEBUG=-all WINEDLLOVERRIDES=winedbg.exe=d LANG=C.UTF-8
unset TMPDIR
