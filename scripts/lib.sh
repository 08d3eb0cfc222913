# Shared by scripts/test.sh and scripts/run.sh (sourced, not run).

# qf_make_cert DIR: a self-signed certificate for localhost and 127.0.0.1, made once, as
# DIR/cert.pem with its key DIR/key.pem. A build trusts it for the app host only.
qf_make_cert() {
  local dir=$1
  if [[ -s $dir/cert.pem && -s $dir/key.pem ]] &&
     openssl x509 -in "$dir/cert.pem" -noout -checkend 86400 >/dev/null; then
    return 0
  fi
  mkdir -p "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -addext "basicConstraints=critical,CA:FALSE" \
    -addext "extendedKeyUsage=serverAuth" \
    -keyout "$dir/key.pem.new" -out "$dir/cert.pem.new" 2>/dev/null
  chmod 600 "$dir/key.pem.new"
  mv "$dir/key.pem.new" "$dir/key.pem"
  mv "$dir/cert.pem.new" "$dir/cert.pem"
  echo "certificate: $dir/cert.pem (key alongside)"
}

# qf_configure BUILD_DIR APP_URL CERT [more cmake arguments]: configures a build with Ninja.
qf_configure() {
  local build=$1 url=$2 cert=$3
  shift 3
  cmake -S "$QF_ROOT" -B "$build" -G Ninja \
    -DQUILLFEN_APP_URL="$url" -DQUILLFEN_TRUSTED_CERT="$cert" "$@"
}
