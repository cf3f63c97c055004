#!/usr/bin/env bash
# A PostgreSQL server of a test's own, on 127.0.0.1 at a free port, with a password made for it.
#   postgres_server.sh start DIR   makes the cluster when DIR has none, starts it, and prints its
#                                  URL (postgresql://orbentix:PASSWORD@127.0.0.1:PORT/records),
#                                  also kept in DIR/url
#   postgres_server.sh stop DIR    stops it (the cluster stays, to be started again)
#   postgres_server.sh remove DIR  stops it and deletes the cluster
# The cluster lies below the system's temporary folder (DIR/cluster names it): as root the
# server runs as the postgres user, who may not reach DIR. Exits 77 when Debian's PostgreSQL
# server programs are missing.
set -euo pipefail
action=$1 dir=$2
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
  echo "PostgreSQL's server programs are not installed (scripts/setup test installs them)" >&2
  exit 77
fi
as_server() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

mkdir -p "$dir"
case "$action" in
  start)
    if [ ! -f "$dir/url" ]; then
      cluster=$(mktemp -d "${TMPDIR:-/tmp}/orbentix-postgres-XXXXXX")
      echo "$cluster" > "$dir/cluster"
      password=$(head -c 18 /dev/urandom | base64 | tr '+/' 'xy')
      port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
      if [ "$(id -u)" -eq 0 ]; then chown postgres "$cluster"; fi
      as_server sh -c "umask 077; printf '%s\n' '$password' > '$cluster/pwfile'"
      as_server "$bin/initdb" -D "$cluster/data" -U orbentix --pwfile="$cluster/pwfile" --auth=scram-sha-256 \
        -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1
      as_server rm -f "$cluster/pwfile"
      as_server sh -c "cat >> '$cluster/data/postgresql.conf'" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$cluster'
max_connections = 60
fsync = off
CONF
      as_server "$bin/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 60 start >/dev/null
      PGPASSWORD=$password "$bin/psql" -q -h 127.0.0.1 -p "$port" -U orbentix -d postgres \
        -c "CREATE DATABASE records" >/dev/null
      (umask 077; echo "postgresql://orbentix:$password@127.0.0.1:$port/records" > "$dir/url")
    else
      cluster=$(cat "$dir/cluster")
      as_server "$bin/pg_ctl" -D "$cluster/data" -l "$cluster/server.log" -w -t 60 start >/dev/null
    fi
    cat "$dir/url"
    ;;
  stop|remove)
    [ -f "$dir/cluster" ] || exit 0
    cluster=$(cat "$dir/cluster")
    as_server "$bin/pg_ctl" -D "$cluster/data" -m fast -w status >/dev/null 2>&1 &&
      as_server "$bin/pg_ctl" -D "$cluster/data" -m fast -w stop >/dev/null
    if [ "$action" = remove ]; then rm -rf "$cluster" "$dir/cluster" "$dir/url"; fi
    ;;
  *)
    echo "usage: $0 start|stop|remove DIR" >&2
    exit 2
    ;;
esac
