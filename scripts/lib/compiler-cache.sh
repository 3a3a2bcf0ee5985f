# shellcheck shell=bash
# Sourced by the scripts that compile: one compiler cache for every build variant and every
# clone on this machine (CI's clean clones included), under the user's cache directory and
# bounded in size. A fresh machine starts with an empty cache and only builds slower.
#
# Paths under the clone are hashed relative to it (CCACHE_BASEDIR) and the build's working
# directory is not hashed, so a clone elsewhere on the machine hits the same entries.

quorvane_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvane/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-6G}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$quorvane_root}"
export CCACHE_NOHASHDIR=true
unset quorvane_root
