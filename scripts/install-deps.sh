#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with. Quick when all are present.
set -euo pipefail
packages=(build-essential cmake pkg-config qtbase5-dev libcpprest-dev libssl-dev libjsoncpp-dev libsimdjson-dev libsqlite3-dev
          libzip-dev libcpp-httplib-dev libspdlog-dev libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev zip unzip curl openssl clang-format
          help2man)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
