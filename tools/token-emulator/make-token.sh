#!/usr/bin/env bash
# Lays out one slot of a software-token folder from a certificate, its private key and a PIN.
# Usage: make-token.sh <token folder> <slot name> <certificate> <private key> <PIN> [label]
# The certificate may be DER or PEM, the key PKCS#8 (DER or PEM) or any key openssl reads;
# GOST keys need the GOST engine. Run it again with another certificate to add it to the slot.
set -euo pipefail

if [ $# -lt 5 ]; then
  sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
folder=$1 slot=$2 cert=$3 key=$4 pin=$5 label=${6:-$2}

case $slot in
  */* | . | .. | '') echo "make-token.sh: bad slot name: $slot" >&2; exit 2 ;;
esac
[ -r "$cert" ] || { echo "make-token.sh: cannot read $cert" >&2; exit 1; }
[ -r "$key" ] || { echo "make-token.sh: cannot read $key" >&2; exit 1; }

dir="$folder/$slot"
mkdir -p "$dir"
name=$(basename "${cert%.*}")

# Either form in, DER out.
inform=PEM
grep -q -- '-----BEGIN' "$cert" || inform=DER
openssl x509 -inform "$inform" -in "$cert" -outform DER -out "$dir/$name.der"

keyform=PEM
grep -q -- '-----BEGIN' "$key" || keyform=DER
( umask 077
  openssl pkcs8 -engine gost -topk8 -nocrypt -inform "$keyform" -in "$key" -outform DER -out "$dir/$name.key" 2>/dev/null ||
    openssl pkcs8 -topk8 -nocrypt -inform "$keyform" -in "$key" -outform DER -out "$dir/$name.key" )

if [ ! -e "$dir/token.conf" ]; then
  ( umask 077
    cat > "$dir/token.conf" <<CONF
label=$label
serial=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
pin=$pin
max_retries=10
retries=10
present=yes
CONF
  )
fi
echo "$dir"
