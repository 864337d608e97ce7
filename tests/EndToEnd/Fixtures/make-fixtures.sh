#!/bin/sh
# Remakes the PDF fixtures of this folder from their PostScript sources with Ghostscript's PDF
# writer (ps2pdf): smooth shadings and tiling patterns as another program writes them.
set -eu
cd "$(dirname "$0")"
for ps in *.ps; do
    ps2pdf -dCompressPages=false -dAutoRotatePages=/None "$ps" "${ps%.ps}.pdf"
done
