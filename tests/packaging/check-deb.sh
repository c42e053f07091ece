#!/usr/bin/env bash
# Builds the Debian package from a finished build folder and checks it as an
# installer would meet it: the file list against the layout the README gives,
# lintian without errors, the unit accepted by systemd-analyze and its
# exposure printed, the unpacked program's --check-config against the SQL
# Server stand-in (through host_test), and the installed server run as its
# unit runs it (installed_service_test). Usage: tests/packaging/check-deb.sh [build]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
failed=0
fail() {
  echo "package: $*"
  failed=1
}

(cd "$build" && cpack -G DEB -B deb >/dev/null)
deb=$(ls -t "$build"/deb/quor-server_*.deb | head -n 1)
echo "package: built $deb"

listing=$(dpkg-deb -c "$deb" | awk '{print $6 ($7 == "->" ? " -> " $8 : "")}')
expected=(
  ./usr/sbin/QuorServerBZ
  ./usr/bin/quorcall
  ./usr/bin/quorctl
  ./usr/bin/quor-member-reference
  ./usr/share/quor/Data/jxcdatabase.db
  ./etc/quor/QuorServerBZ.dat
  ./lib/systemd/system/NT_QuorServerBZ.service
  ./usr/share/man/man8/QuorServerBZ.8.gz
  ./usr/share/man/man1/quorcall.1.gz
  ./usr/share/man/man1/quorctl.1.gz
  ./usr/share/man/man1/quor-member-reference.1.gz
  ./usr/share/doc/quor-server/copyright
  ./usr/share/doc/quor-server/changelog.Debian.gz
)
for folder in Data Annex Backup AutoUpdate UpDown Web; do expected+=("./var/lib/quor/$folder/"); done
for edition in CM FZ MY SP CW CY CL QX QP YY YX NZ IT SC ALL; do
  expected+=("./usr/sbin/QuorServer$edition -> QuorServerBZ")
done
for entry in "${expected[@]}"; do
  grep -qxF -- "$entry" <<<"$listing" || fail "missing from the file list: $entry"
done
# Nothing outside the layout: program, tools, templates, settings, state, unit, docs.
while read -r path; do
  case "$path" in
    ./ | ./usr/ | ./usr/sbin/* | ./usr/bin/* | ./usr/share/ | ./usr/share/quor/* | ./usr/share/man/* | \
      ./usr/share/doc/* | ./etc/ | ./etc/quor/* | ./var/ | ./var/lib/ | ./var/lib/quor/* | ./lib/ | \
      ./lib/systemd/* | ./usr/bin/ | ./usr/share/doc/ | ./usr/share/quor/ | ./usr/share/man/) ;;
    *) fail "outside the layout: $path" ;;
  esac
done < <(awk '{print $1}' <<<"$listing")
dpkg-deb -I "$deb" conffiles 2>/dev/null | grep -qx /etc/quor/QuorServerBZ.dat ||
  fail "/etc/quor/QuorServerBZ.dat is no conffile"
depends=$(dpkg-deb -f "$deb" Depends)
echo "package: Depends: $depends"
grep -Eq -- '-dev( |,|$)|(^|, )(cmake|g\+\+|gcc|clang|ninja)' <<<"$depends" && fail "build tools among the dependencies"

lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1 || true)
echo "$lintian_out" | sed 's/^/lintian: /'
grep -q '^E: ' <<<"$lintian_out" && fail "lintian reports errors"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
unit="$root/lib/systemd/system/NT_QuorServerBZ.service"
# verify wants the unit's program where the unit says; point it at the unpacked one.
sed "s|/usr/sbin/QuorServerBZ|$root/usr/sbin/QuorServerBZ|" "$unit" >"$root/NT_QuorServerBZ.service"
# Its Documentation= page is the package's own, found through MANPATH.
verify=$(MANPATH="$root/usr/share/man" systemd-analyze verify "$root/NT_QuorServerBZ.service" 2>&1) || fail "systemd-analyze verify refuses the unit: $verify"
[ -n "$verify" ] && echo "$verify" | sed 's/^/verify: /'
exposure=$(systemd-analyze security --offline=true "$unit" 2>&1 | grep 'Overall exposure level') ||
  fail "no exposure from systemd-analyze security"
echo "package: $exposure"

QUOR_CHECKED_PROGRAM="$root/usr/sbin/QuorServerBZ" "$build/tests/host/host_test" \
  --gtest_filter='CheckConfigTest.*' || fail "the unpacked program's --check-config"

# The installed service: dpkg installs the package (maintainer scripts and
# all) into throwaway layers in private mount and network namespaces, and the
# server runs there as its unit starts it. Needs root and namespaces; without
# systemd as PID 1 the unit itself is never started (see the README).
if [ "$(id -u)" -eq 0 ] && unshare --mount --net true 2>/dev/null; then
  # The cloud pass waits for the synchroniser's one-minute timer; QUOR_PACKAGE_CLOUD_PASS=0
  # leaves it out of a quick run.
  filter='*'
  [ "${QUOR_PACKAGE_CLOUD_PASS:-1}" = 0 ] && filter='-*CloudPass*'
  mkdir -p "$root/layers"
  unshare --mount --net --propagation private -- tests/packaging/installed-service.sh \
    "$deb" "$root/layers" "$build/tests/packaging/installed_service_test" --gtest_filter="$filter" ||
    fail "the installed service as its unit starts it"
else
  echo "package: the installed service was not started: it needs root and mount and network namespaces"
fi

[ "$failed" -eq 0 ] && echo "package: all checks passed"
exit "$failed"
