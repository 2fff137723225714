#!/usr/bin/env bash
# serve.sh DIR PORT: serves DIR with nginx on 127.0.0.1:PORT in the background.
# serve.sh --stop PORT: stops it.
set -euo pipefail
if [ "$1" = "--stop" ]; then
  conf=/tmp/zirn-nginx-$2
  [ -f "$conf/nginx.pid" ] && kill "$(cat "$conf/nginx.pid")" 2>/dev/null || true
  exit 0
fi
root=$(realpath "$1"); port=$2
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
