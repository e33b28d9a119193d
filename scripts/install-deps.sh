#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and the locales
# the desktop tests run under; quiet and quick when everything is already
# there. Needs root when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libasio-dev libssl-dev libmosquitto-dev mosquitto nlohmann-json3-dev zlib1g-dev
  clang libclang-rt-14-dev lld
  postgresql-15 libpq-dev unixodbc-dev unixodbc odbc-postgresql tdsodbc
  libcrypt-dev
  libcurl4-openssl-dev libzip-dev pure-ftpd python3-aiosmtpd
  libgraphicsmagick++1-dev graphicsmagick qt6-base-dev qt6-translations-l10n xvfb x11-apps
  libxlsxwriter-dev libfreexl-dev poppler-utils qt6-declarative-dev python3-xlwt
  sqlfluff locales
)
# The desktop's users run it in Brazilian Portuguese; English for contrast.
LOCALES=(pt_BR en_US)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
# glibc lists a generated locale as "pt_BR.utf8".
missing_locales=()
have_locales=$(locale -a 2>/dev/null || true)
for l in "${LOCALES[@]}"; do
  grep -qx "$l.utf8" <<<"$have_locales" || missing_locales+=("$l")
done
[ ${#missing[@]} -eq 0 ] && [ ${#missing_locales[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  [ ${#missing[@]} -eq 0 ] || echo "Missing packages: ${missing[*]}; run this script as root to install them." >&2
  [ ${#missing_locales[@]} -eq 0 ] ||
    echo "Missing locales: ${missing_locales[*]/%/.UTF-8}; run this script as root to generate them." >&2
  exit 1
fi
generate_locales() {
  local l
  for l in "${missing_locales[@]}"; do
    echo "Generating $l.UTF-8"
    # Listed in locale.gen too, so that a later locale-gen keeps it.
    if [ -f /etc/locale.gen ] && ! grep -qx "$l.UTF-8 UTF-8" /etc/locale.gen; then
      if grep -qx "# *$l.UTF-8 UTF-8" /etc/locale.gen; then
        sed -i "s/^# *$l.UTF-8 UTF-8\$/$l.UTF-8 UTF-8/" /etc/locale.gen
      else
        echo "$l.UTF-8 UTF-8" >>/etc/locale.gen
      fi
    fi
    localedef -i "$l" -c -f UTF-8 -A /usr/share/locale/locale.alias "$l.UTF-8"
  done
}
if [ ${#missing[@]} -eq 0 ]; then
  generate_locales
  exit 0
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# Packaged daemons are not started: the tests start private ones. A policy
# of the host's own is left as it is.
own_policy=0
if [ ! -e /usr/sbin/policy-rc.d ]; then
  own_policy=1
  printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
fi
trap 'if [ "$own_policy" -eq 1 ]; then rm -f /usr/sbin/policy-rc.d; fi' EXIT
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# No FTP service of the package stays enabled or running.
if [ -x /etc/init.d/pure-ftpd ]; then
  if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
    systemctl disable --now pure-ftpd >/dev/null 2>&1 || true
  fi
  update-rc.d pure-ftpd disable >/dev/null 2>&1 || true
  /etc/init.d/pure-ftpd stop >/dev/null 2>&1 || true
fi
generate_locales
