#!/bin/sh
# Installs the package with dpkg, maintainer scripts and all, and runs the
# installed-service test against it. Run it in fresh mount and network
# namespaces (unshare --mount --net): everything the installation writes lands
# in throwaway layers over /etc, /usr and /var, /run is a fresh tmpfs, and the
# loopback device is the namespace's own, so the server takes its fixed ports
# 211 and 212 with nothing else on the machine to meet there. Needs root.
#
# Usage: installed-service.sh PACKAGE LAYERS-FOLDER TEST-PROGRAM [GTEST-ARGUMENT...]
set -eu
deb=$1 layers=$2 test=$3
shift 3

ip link set lo up
for dir in /etc /usr /var; do
  name=$(echo "$dir" | tr / _)
  mkdir -p "$layers/$name/upper" "$layers/$name/work"
  mount -t overlay overlay -o "lowerdir=$dir,upperdir=$layers/$name/upper,workdir=$layers/$name/work" "$dir"
done
mount -t tmpfs -o mode=0755 tmpfs /run

if ! out=$(DEBIAN_FRONTEND=noninteractive dpkg -i --no-triggers "$deb" 2>&1); then
  echo "$out"
  echo "installed service: dpkg -i failed"
  exit 1
fi
exec "$test" "$@"
