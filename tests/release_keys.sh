# shellcheck shell=bash
# Throwaway keys for signing a release in the tests, made anew in a folder of
# the test's: a CA, a code-signing certificate from it (KEYS/signer.p12, whose
# password is KEYS/password), a timestamp authority certified by the same CA,
# and an OpenPGP key in the GNUPGHOME KEYS/gnupg.

# The authority's server stands beside this file.
timestamp_server=$(dirname "$(realpath "${BASH_SOURCE[0]}")")/timestamp_server.py

# make_release_keys KEYS: sets openpgp_key to the OpenPGP key's fingerprint.
make_release_keys() {
  local keys=$1
  mkdir -p "$keys" && (
    cd "$keys" || exit 1
    set -e
    quiet() { "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; "$@"; }; }
    quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 \
      -subj '/CN=buildstamp test CA' -addext 'basicConstraints=critical,CA:true' \
      -addext 'keyUsage=critical,keyCertSign,cRLSign'
    certify() {  # certify NAME SUBJECT EXTENDED_KEY_USAGE
      quiet openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2"
      printf 'basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' \
        "$3" >"$1.ext"
      quiet openssl x509 -req -in "$1.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 \
        -extfile "$1.ext" -out "$1.crt"
    }
    certify signer 'buildstamp test signer' codeSigning
    certify tsa 'buildstamp test timestamp authority' critical,timeStamping
    echo "throwaway $RANDOM$RANDOM" >password
    openssl pkcs12 -export -inkey signer.key -in signer.crt -certfile ca.crt \
      -passout file:password -out signer.p12
    rm signer.key
    cat >tsa.cnf <<'EOF'
[tsa]
default_tsa = test_tsa
[test_tsa]
serial = tsa.serial
signer_digest = sha256
default_policy = 1.3.6.1.4.1.57264.1
digests = sha256, sha384, sha512
ess_cert_id_alg = sha256
accuracy = secs:1
EOF
    echo 01 >tsa.serial
    mkdir -m 700 gnupg
    GNUPGHOME=$PWD/gnupg quiet gpg --batch --passphrase '' \
      --quick-gen-key 'buildstamp test <test@buildstamp.invalid>' ed25519 sign never
  ) || return 1
  openpgp_key=$(GNUPGHOME=$keys/gnupg gpg --batch --with-colons --list-secret-keys |
    awk -F: '$1 == "fpr" { print $10; exit }')
}

# start_timestamp_authority KEYS: serves RFC 3161 timestamps on 127.0.0.1; sets
# timestamp_url, and timestamp_pid to the server's process.
start_timestamp_authority() {
  local keys=$1 tries
  rm -f "$keys/tsa.port"
  (cd "$keys" && exec python3 "$timestamp_server" tsa.cnf tsa.key tsa.crt tsa.port) &
  timestamp_pid=$!
  for ((tries = 0; tries < 100; tries++)); do
    [[ -s $keys/tsa.port ]] && break
    sleep 0.1
  done
  timestamp_url=http://127.0.0.1:$(cat "$keys/tsa.port")
}
