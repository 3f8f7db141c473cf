# Sourced by setup.sh, test.sh and fuzz.sh: how every build tree of the
# project is configured and built. Needs $root.

# With ccache installed, every tree shares one compiler cache per machine, at
# /var/cache/tessary-ccache when writable: CI clones into a new folder each
# time, and paths relative to the clone let one clone's objects serve the
# next.
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  if [[ -z "${CCACHE_DIR:-}" ]]; then
    if mkdir -p /var/cache/tessary-ccache 2>/dev/null && [[ -w /var/cache/tessary-ccache ]]; then
      export CCACHE_DIR=/var/cache/tessary-ccache
    else
      export CCACHE_DIR=${XDG_CACHE_HOME:-$HOME/.cache}/tessary-ccache
    fi
  fi
  # Room for about two commits' objects of all four trees: the cache shares
  # its disk with the trees themselves.
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-3G}
fi

# configure_tree DIR [cmake arguments]: configures DIR with Ninja. A new tree
# gets ccache as its compiler launcher (when installed and the caller chose
# none); an existing tree keeps the launcher it was made with, since changing
# it rewrites every compile command and so rebuilds everything. The launcher
# therefore never comes from the environment: CMake would apply
# CMAKE_CXX_COMPILER_LAUNCHER there to existing trees on every reconfigure.
configure_tree() {
  local dir=$1
  shift
  local launcher=()
  if [[ ! -f "$dir/build.ninja" ]]; then
    local chosen=${CMAKE_CXX_COMPILER_LAUNCHER:-}
    [[ -z "$chosen" ]] && command -v ccache >/dev/null 2>&1 && chosen=ccache
    [[ -n "$chosen" ]] && launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$chosen" -DCMAKE_CXX_COMPILER_LAUNCHER="$chosen")
    echo "configuring $dir"
  fi
  mkdir -p "$dir"
  env -u CMAKE_C_COMPILER_LAUNCHER -u CMAKE_CXX_COMPILER_LAUNCHER \
    cmake -S "$root" -B "$dir" -G Ninja "${launcher[@]}" "$@" >"$dir/configure.log" 2>&1 \
    || { cat "$dir/configure.log" >&2; return 1; }
}

# build_tree DIR [ninja arguments]: builds with ninja's progress kept short
# for logs: a line at each tenth of the work and at least every 30 s, with
# the elapsed time, plus everything the compiler says.
build_tree() {
  local dir=$1
  shift
  if [[ -t 1 ]]; then
    cmake --build "$dir" -- -j"${TESSARY_JOBS:-$(nproc)}" "$@"
    return
  fi
  NINJA_STATUS='[%f/%t %es] ' cmake --build "$dir" -- -j"${TESSARY_JOBS:-$(nproc)}" "$@" | awk -v tree="$(basename "$dir")" '
    match($0, /^\[[0-9]+\/[0-9]+ [0-9.]+s\] /) {
      split(substr($0, 2, RLENGTH - 3), f, /[\/ ]/)
      done = f[1]; total = f[2]; secs = f[3] + 0
      tenth = int(10 * done / total)
      if (tenth > last_tenth || secs - last_secs >= 30 || done == total) {
        printf "build %s: %d/%d objects, %ds\n", tree, done, total, secs
        last_tenth = tenth; last_secs = secs
        fflush()
      }
      next
    }
    { print; fflush() }
    BEGIN { last_tenth = -1; last_secs = 0 }'
  return "${PIPESTATUS[0]}"
}
