#!/usr/bin/env bash
# Installs the build and test dependencies when missing (Debian).
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config python3 libgc-dev libgtest-dev
      zlib1g-dev libssl-dev libcurl4-openssl-dev libffi-dev clang libclang-rt-dev
      libstb-dev libasound2-dev libedit-dev
      python3-pyftpdlib python3-aiosmtpd
      libgtk-3-dev xvfb xdotool imagemagick)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
