#!/bin/sh
# Starts a program the way the package's unit has systemd start the server,
# with what of the unit's sandbox can be had without systemd: a private mount
# namespace in which every mount is read-only except the state, settings and
# runtime folders (ProtectSystem=strict, ReadWritePaths=, StateDirectory=,
# RuntimeDirectory=), empty private /tmp and /var/tmp (PrivateTmp=), empty
# unreadable homes (ProtectHome=), the umask, then the user, group and
# supplementary groups, no new privileges, and the named capabilities as the
# only inheritable, ambient and bounding ones (User=, Group=,
# SupplementaryGroups=, NoNewPrivileges=, AmbientCapabilities=,
# CapabilityBoundingSet=). The program keeps this process's id, so a caller
# can look at it through /proc. Needs root.
#
# Usage: unit-sandbox.sh USER GROUP SUPPLEMENTARY-GROUPS CAPABILITIES PROGRAM [ARGUMENT...]
#   SUPPLEMENTARY-GROUPS and CAPABILITIES are comma lists ("dialout",
#   "net_bind_service"); CAPABILITIES may be empty.
set -eu

if [ "${1:-}" != --inside ]; then
  exec unshare --mount --propagation private -- "$0" --inside "$@"
fi
shift
user=$1 group=$2 groups=$3 capabilities=$4
shift 4

writable="/var/lib/quor /etc/quor /run/quor"
for path in $writable; do mount --bind "$path" "$path"; done
# Read-only everywhere else; /proc, /sys and /dev are the kernel's own and
# stay as they are (the unit restricts them through other settings).
awk '{print $5}' /proc/self/mountinfo | sort -u | while read -r mountpoint; do
  case " $writable " in *" $mountpoint "*) continue ;; esac
  case "$mountpoint" in /proc | /proc/* | /sys | /sys/* | /dev | /dev/*) continue ;; esac
  mount -o remount,bind,ro "$mountpoint"
done
for tmp in /tmp /var/tmp; do
  [ -d "$tmp" ] && mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$tmp"
done
for home in /home /root /run/user; do
  [ -d "$home" ] && mount -t tmpfs -o ro,mode=0000 tmpfs "$home"
done
umask 0027

keep=-all
[ -n "$capabilities" ] && keep="-all,+$(echo "$capabilities" | sed 's/,/,+/g')"
exec setpriv --reuid="$user" --regid="$group" --groups="$groups" --no-new-privs \
  --inh-caps="$keep" --ambient-caps="$keep" --bounding-set="$keep" -- "$@"
