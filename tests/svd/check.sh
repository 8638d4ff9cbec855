#!/usr/bin/env bash
# The generated peripheral description: valid against the format's schema
# (xmllint, Debian's libxml2-utils), and read back by Python's XML parser
# with every register of the tables, and of the firmware's header, at its
# address (check_svd.py).
#   check.sh ZORL_SVD SVD_FILE HEADER WORKDIR
set -euo pipefail
GEN=$1 SVD=$2 HEADER=$3 WORK=$4
here=$(dirname "$0")
# A folder of this run's own inside WORK: two runs of the suite at once in
# one tree never share the list.
mkdir -p "$WORK"
WORK=$(mktemp -d "$WORK/run-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
xmllint --noout --schema "$here/cmsis-svd.xsd" "$SVD"
"$GEN" --list > "$WORK/registers.txt"
python3 "$here/check_svd.py" "$SVD" "$WORK/registers.txt" "$HEADER"
