#!/usr/bin/env bash
# Prepares the Debian 12 root that package_test installs the game's package
# into, so that the test itself reaches no machine but this one: a minimal
# root (debootstrap --variant=minbase) with fresh package lists, kept as a
# tarball, and the packages the Depends of this build's package bring,
# downloaded into archives/ beside it. Downloads from the Debian mirror; needs
# root, debootstrap and a mount namespace (unshare).
#
#   tests/display/debian_root.sh BUILD
#
# BUILD is a configured and built build folder; the root goes into
# $KALVORO_DEBIAN_ROOT, or BUILD/test-cache/debian. A root already there is
# brought up to date.
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD}" && pwd)
folder=${KALVORO_DEBIAN_ROOT:-$build/test-cache/debian}
tarball=$folder/bookworm-minbase.tar
mkdir -p "$folder/archives"
scratch=$(mktemp -d /tmp/kalvoro-debian-root-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root

# Mounts made for the root live in a mount namespace of their own and end
# with it, however the script ends.
inRoot() {
    unshare --mount --propagation private sh -c "mount -t proc proc '$root/proc' &&
        DEBIAN_FRONTEND=noninteractive chroot '$root' $*"
}

if [ -f "$tarball" ]; then
    mkdir "$root"
    tar -C "$root" --numeric-owner -xf "$tarball"
else
    echo "Making a minimal Debian 12 root (debootstrap)"
    unshare --mount --propagation private debootstrap --variant=minbase bookworm "$root" >"$scratch/debootstrap.log" 2>&1 ||
        { tail -20 "$scratch/debootstrap.log" >&2; exit 1; }
fi
inRoot apt-get update

echo "Downloading the packages the game's Depends bring"
(cd "$build" && cpack -G DEB -B "$scratch/package" >"$scratch/cpack.log") || { cat "$scratch/cpack.log" >&2; exit 1; }
cp "$scratch"/package/kalvoro_*.deb "$root/tmp/kalvoro.deb"
inRoot apt-get install -y --download-only --no-install-recommends /tmp/kalvoro.deb
find "$root/var/cache/apt/archives" -name '*.deb' -exec cp -n -t "$folder/archives" {} +
inRoot apt-get clean
rm "$root/tmp/kalvoro.deb"
tar -C "$root" --numeric-owner -cf "$tarball.part" .
mv "$tarball.part" "$tarball"
echo "Prepared in $folder"
