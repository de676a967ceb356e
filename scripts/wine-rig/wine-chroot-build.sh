# Sourced by scripts/wine-rig/bootstrap-wine10 and scripts/wine-rig/bootstrap-wine32: the steps
# that build a Debian chroot with a Wine and a pristine prefix of it under a
# cache folder (make_chroot and install_chroot_packages only for Wine 10's,
# which runs natively; the emulated i386 root is installed by the host's
# tools in bootstrap-wine32). Each step is idempotent: a marker file (or the prefix)
# says it is done. The sourcing script sets, before it calls them:
#   me               its name, for messages
#   env, root        the environment's folder (environments.sh), which it holds
#                    to build, and the chroot in it
#   suite, arch      the Debian suite and architecture of the chroot
#   winearch         win32 or win64, the prefix's kind
#   chroot_packages  what the chroot gets besides debootstrap's minbase
# and runs from the project's folder.

stage() {  # name command...: runs one stage and prints how long it took
  local name=$1 started=$SECONDS
  shift
  "$@"
  echo "$me: $name ready ($((SECONDS - started)) s)"
}

# The Debian mirror of the host's apt configuration.
mirror_of() {  # debian | debian-security
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk -v suffix="/$1/?\$" '
      $1 == "URIs:" { for (i = 2; i <= NF; i++) if ($i ~ suffix) { print $i; exit } }
      $1 == "deb" && $2 ~ suffix { print $2; exit }' | sed 's:/$::' || true  # some of the files may not exist
}

# Sets mirror and security_mirror.
find_mirrors() {
  mirror=$(mirror_of debian)
  security_mirror=$(mirror_of debian-security)
  [ -n "$mirror" ] || { echo "$me: no Debian mirror in the apt configuration" >&2; exit 1; }
}

# Runs a command inside the chroot with proc, sys and dev mounted in a
# private mount namespace: the mounts vanish with it.
in_chroot() {
  unshare --mount --propagation private -- /bin/sh -c '
    set -e
    mount -t proc proc "$0/proc"
    mount --rbind /sys "$0/sys"
    mount --rbind /dev "$0/dev"
    exec chroot "$0" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"' "$root" "$@"
}

make_chroot() {
  [ -f "$root/.quellis-base" ] && return 0
  if [ -e "$root" ]; then rm -rf --one-file-system "$root"; fi  # an interrupted earlier attempt
  debootstrap --arch="$arch" --variant=minbase "$suite" "$root" "$mirror" >"$env/debootstrap.log" 2>&1 ||
    { tail -n 20 "$env/debootstrap.log" >&2; echo "$me: debootstrap failed" >&2; exit 1; }
  touch "$root/.quellis-base"
}

install_chroot_packages() {
  [ -f "$root/.quellis-packages" ] && return 0
  {
    echo "deb $mirror $suite main"
    echo "deb $mirror $suite-updates main"
    [ -z "$security_mirror" ] || echo "deb $security_mirror $suite-security main"
  } >"$root/etc/apt/sources.list"
  printf 'APT::Install-Recommends "false";\nAPT::Install-Suggests "false";\n' >"$root/etc/apt/apt.conf.d/99quellis"
  # No services start inside the chroot.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod +x "$root/usr/sbin/policy-rc.d"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  # Wine looks the host name up and complains without this.
  [ -s "$root/etc/hosts" ] || printf '127.0.0.1 localhost\n' >"$root/etc/hosts"
  in_chroot DEBIAN_FRONTEND=noninteractive sh -c "apt-get update -qq && apt-get install -y -qq ${chroot_packages[*]}" \
    >"$env/chroot-apt.log" 2>&1 ||
    { tail -n 20 "$env/chroot-apt.log" >&2; echo "$me: apt-get in the chroot failed" >&2; exit 1; }
  sed -i -E 's/^# *((zh_CN|en_US)\.UTF-8 UTF-8)/\1/' "$root/etc/locale.gen"
  in_chroot locale-gen >/dev/null
  in_chroot locale -a | grep -qix 'zh_CN.utf8' || { echo "$me: no zh_CN.UTF-8 in the chroot" >&2; exit 1; }
  in_chroot apt-get clean
  touch "$root/.quellis-packages"
}

# Runs copy this prefix instead of making one (half a minute under
# emulation). Its settings are those of scripts/wine-rig/with-wine, from one place.
make_prefix() {
  [ ! -d "$env/prefix" ] || return 0
  rm -rf "$env/prefix.new"
  mkdir -p "$env/prefix.new" "$root/run/quellis"
  unshare --mount --propagation private -- /bin/sh -c '
    set -e
    root=$0 new=$1 settings=$2 winearch=$3
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --bind "$new" "$root/run/quellis"
    mount -t tmpfs tmpfs "$root/tmp"
    mkdir -p "$root/tmp/settings"
    cp "$settings" "$root/tmp/settings/"
    exec chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/bin:/bin LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 \
      WINEPREFIX=/run/quellis/prefix WINEARCH="$winearch" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
      /bin/sh -c "wineboot -i && /tmp/settings/wine-prefix-settings && wineserver -w"' \
    "$root" "$env/prefix.new" "$PWD/scripts/wine-rig/wine-prefix-settings" "$winearch" >"$env/prefix.log" 2>&1 ||
    { tail -n 20 "$env/prefix.log" >&2; echo "$me: the prefix could not be made" >&2; exit 1; }
  mv "$env/prefix.new/prefix" "$env/prefix"
  rmdir "$env/prefix.new"
}
