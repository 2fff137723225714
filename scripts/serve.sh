#!/usr/bin/env bash
# serve.sh DIR PORT: serves DIR with nginx on 127.0.0.1:PORT in the background.
# serve.sh --stop PORT: stops it.
set -euo pipefail
usage() {
  echo "usage: scripts/serve.sh DIR PORT   (serves DIR on http://127.0.0.1:PORT/)" >&2
  echo "       scripts/serve.sh --stop PORT" >&2
  exit 2
}
valid_port() { [[ "$1" =~ ^[0-9]{1,5}$ ]] && [ "$((10#$1))" -ge 1 ] && [ "$((10#$1))" -le 65535 ]; }
[ $# -eq 2 ] || usage
if [ "$1" = "--stop" ]; then
  valid_port "$2" || { echo "serve.sh: \"$2\" isn't a port number (1 to 65535)" >&2; exit 2; }
  conf=/tmp/zirn-nginx-$((10#$2))
  [ -f "$conf/nginx.pid" ] && kill "$(cat "$conf/nginx.pid")" 2>/dev/null || true
  exit 0
fi
[ -d "$1" ] || { echo "serve.sh: there is no directory \"$1\" to serve" >&2; exit 1; }
valid_port "$2" || { echo "serve.sh: \"$2\" isn't a port number (1 to 65535)" >&2; exit 2; }
root=$(realpath "$1"); port=$((10#$2))
conf=/tmp/zirn-nginx-$port
mkdir -p "$conf"
[ -f "$conf/nginx.pid" ] && kill "$(cat "$conf/nginx.pid")" 2>/dev/null && sleep 0.3 || true
# Started by root, nginx hands its workers to "nobody", who may not reach a tree kept under a
# private directory (a build in root's home or in a private chroot): the workers stay root then.
# It listens on loopback only and serves static files.
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat > "$conf/nginx.conf" <<CONF
$user_line
worker_processes 1;
pid $conf/nginx.pid;
error_log $conf/error.log;
events { worker_connections 256; }
http {
  access_log $conf/access.log;
  client_body_temp_path $conf; proxy_temp_path $conf; fastcgi_temp_path $conf; uwsgi_temp_path $conf; scgi_temp_path $conf;
  sendfile on; tcp_nopush on;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $root;
    location / { try_files \$uri =404; }
    # The manifest goes out compressed to clients that accept gzip, from the copy zirn-publish writes.
    location ~ /latest\.json\$ { gzip_static on; }
  }
}
CONF
nginx -c "$conf/nginx.conf" -e "$conf/error.log"
