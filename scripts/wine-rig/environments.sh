# Sourced by the rig's scripts: where a Wine environment lives and who may
# change it. An environment (a chroot and its pristine prefix, or the Wine 8
# pristine prefix) lives in a folder named after its recipe, the hash of
# what builds it, so that work trees of different recipes each have their
# own side by side and no build ever touches one that another tree reads:
#   CACHE/envs/RECIPE/   lock, ready (made last by the build), used (touched
#                        by each run), and what was built (root/, prefix/)
# A run holds its environment shared (flock -s on lock) while it reads it,
# a build holds it exclusively; an environment no run holds and none has
# used for an hour is removed when another recipe's is built or checked.
# shellcheck disable=SC2154 # me, the sourcing script's name

rig=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The cache folder of a chroot environment: environment_cache 32|10
environment_cache() {
  case $1 in
    32) echo "${QUELLIS_WINE32_CACHE:-/var/cache/quellis-i386}" ;;
    10) echo "${QUELLIS_WINE10_CACHE:-/var/cache/quellis-wine10}" ;;
  esac
}

# The hash of the named files of the rig, their names and bytes: whatever
# changes in one, comments included, is another recipe.
recipe_of_files() {
  local file
  for file; do
    printf '%s\n' "$file"
    cat "$rig/$file"
  done | sha256sum | cut -c1-16
}

# The folder of this work tree's chroot environment: environment_dir 32|10.
# Its recipe: the script that builds it, the build steps it sources, and the
# prefix's settings.
environment_dir() {
  local recipe
  case $1 in
    32) recipe=$(recipe_of_files bootstrap-wine32 wine-chroot-build.sh wine-prefix-settings) ;;
    10) recipe=$(recipe_of_files bootstrap-wine10 wine-chroot-build.sh wine-prefix-settings) ;;
  esac
  echo "$(environment_cache "$1")/envs/$recipe"
}

# A run's hold on a built environment: on file descriptor 8, shared, for as
# long as the caller and what it starts keep the descriptor (close it to
# let go). Fails when the environment is not built.
hold_environment() {  # DIR
  [ -f "$1/lock" ] || return 1
  exec 8<"$1/lock"
  flock -s 8
  # A removal that had it first took the marker away before the rest.
  [ -f "$1/ready" ] || { exec 8<&-; return 1; }
  touch "$1/used"
}

# A build's hold: exclusive, on file descriptor 8, once the runs that read
# it have let go. The build makes ready when it is done.
claim_environment() {  # DIR
  mkdir -p "$1"
  touch "$1/used"  # a new folder is not one of the unused
  exec 8>>"$1/lock"
  flock -x 8
}

# Removes an environment once no run holds it: remove_environment DIR [-n]
# (-n: only if none holds it now). Its marker goes first, so that a run
# that waited for it finds it not built. The sourcing script sets me, its
# name.
remove_environment() {
  (
    if ! flock -x -n 7; then
      [ -z "${2:-}" ] || exit 0
      echo "$me: waiting for the runs that use $1"
      flock -x 7
    fi
    rm -f "$1/ready"
    if [ -d "$1/root" ]; then rm -rf --one-file-system "$1/root"; fi
    rm -rf "$1"
    echo "$me: removed $1"
  ) 7<"$1/lock"
}

# Removes the environments in FOLDER other than KEEP that no run holds and
# none has used for an hour: a run touches its environment at its start, and
# the bootstrap at a suite's start, so one in the middle of a suite stays.
remove_unused_environments() {  # FOLDER KEEP
  local dir
  for dir in "$1"/*/; do
    dir=${dir%/}
    if [ "$dir" = "$2" ] || [ ! -f "$dir/lock" ]; then continue; fi
    [ -n "$(find "$dir/used" -mmin +60 2>/dev/null)" ] || continue
    remove_environment "$dir" -n
  done
}

# Takes a cache folder off the machine: remove_environments CACHE. Each
# environment goes once no run holds it, then the rest: a root and prefix
# of the layout before environments had folders of their own, logs, locks.
remove_environments() {
  local dir
  [ -d "$1" ] || return 0
  exec 9>"$1/lock"
  flock 9  # after a build that runs
  for dir in "$1"/envs/*/; do
    dir=${dir%/}
    if [ -f "$dir/lock" ]; then remove_environment "$dir"; fi
  done
  if [ -d "$1/root" ]; then rm -rf --one-file-system "$1/root"; fi
  if [ -d "$1/envs" ]; then find "$1/envs" -mindepth 1 -maxdepth 1 -type d -exec rm -rf --one-file-system {} +; fi
  rm -rf "$1"
  echo "$me: removed $1"
}
