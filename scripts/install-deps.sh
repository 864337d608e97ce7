#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# It asks dpkg first and touches apt only when something is missing, so repeated runs are quiet.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    clang
    libgtest-dev libgmock-dev libbenchmark-dev
    libcups2-dev
    libplist-dev
    libqpdf-dev
    libcairo2-dev libpixman-1-dev
    libjpeg62-turbo-dev libopenjp2-7-dev libjbig2dec0-dev libpng-dev zlib1g-dev
    libfreetype-dev libfontconfig-dev fonts-dejavu-core fonts-urw-base35 fonts-ipafont-gothic
    liblcms2-dev
    cups cups-client
    ghostscript mupdf-tools qpdf
    debmake-doc asymptote-doc gnuplot-doc
    libtasn1-doc shared-mime-info
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "installing: ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
