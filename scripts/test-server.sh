#!/usr/bin/env bash
# A throw-away PostgreSQL server for the test suite.
#
#   test-server.sh start FOLDER   makes a new cluster in FOLDER (anything there before is
#                                 removed) and starts it on a Unix socket in FOLDER and a free
#                                 TCP port of 127.0.0.1; writes FOLDER/uri, the URI of its
#                                 maintenance database ("postgresql://kestrom@127.0.0.1:PORT/postgres")
#   test-server.sh stop FOLDER    stops it at once (no checkpoint, as a crash would)
#   test-server.sh restart FOLDER starts a stopped server of FOLDER again, on the same port
#
# KESTROM_TEST_SERVER_MAX_CONNECTIONS sets the server's max_connections (60 when unset): a
# benchmark that starts a hundred monitors at once needs more.
#
# Logins are trusted without a password (the server listens on the loopback address only and
# lives as long as one test run), except the members of Kestrom's group roles (kestrom_monitor,
# kestrom_viewer, kestrom_admin), which give their password, as they do on a real server. The
# server takes TLS with a certificate for 127.0.0.1 and localhost made for the run, signed by a
# CA of its own: FOLDER/tls/ca.crt; FOLDER/tls/other-ca.crt is a CA that signed nothing of it.
# initdb refuses to run as root: under root the cluster belongs to the `postgres` system user
# and every server program runs as that user.
set -euo pipefail

action=${1:?usage: test-server.sh start|stop FOLDER}
folder=${2:?usage: test-server.sh start|stop FOLDER}

bindir=${KESTROM_PG_BINDIR:-}
if [ -z "$bindir" ]; then
    if command -v pg_config >/dev/null && [ -x "$(pg_config --bindir)/initdb" ]; then
        bindir=$(pg_config --bindir)
    else
        bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    fi
fi
if [ ! -x "$bindir/initdb" ] || [ ! -x "$bindir/pg_ctl" ]; then
    echo "test-server.sh: no PostgreSQL server programs (initdb, pg_ctl) found; install the" \
        "postgresql package (scripts/install-deps.sh)" >&2
    exit 1
fi

as_server() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

data="$folder/data"

stop_server() {
    if [ -f "$data/postmaster.pid" ]; then
        as_server "$bindir/pg_ctl" -D "$data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
}

case "$action" in
stop)
    stop_server
    exit 0
    ;;
restart)
    stop_server
    as_server "$bindir/pg_ctl" -D "$data" -l "$folder/server.log" -w -t 60 \
        -o "$(cat "$folder/options")" start >/dev/null
    exit 0
    ;;
start) ;;
*)
    echo "test-server.sh: unknown action $action (start or stop)" >&2
    exit 2
    ;;
esac

# A server left running by an interrupted run of the same folder would hold the port and the
# socket.
stop_server
rm -rf "$folder"
mkdir -p "$folder"
folder=$(cd "$folder" && pwd)
data="$folder/data"
if [ "$(id -u)" -eq 0 ]; then
    chown postgres: "$folder"
fi

as_server "$bindir/initdb" -D "$data" -U kestrom -A trust -E UTF8 --locale=C.UTF-8 --no-sync \
    >"$folder/initdb.log" 2>&1 || {
    cat "$folder/initdb.log" >&2
    exit 1
}

# Members of the group roles log in with a password, over TCP or the socket; every other login
# is trusted as before.
hba="$data/pg_hba.conf"
{
    for group in kestrom_monitor kestrom_viewer kestrom_admin; do
        echo "host all +$group 127.0.0.1/32 scram-sha-256"
        echo "local all +$group scram-sha-256"
    done
    cat "$hba"
} >"$hba.new"
mv "$hba.new" "$hba"

# A CA of the run, the server's certificate signed by it, and a CA that signed nothing of this
# server (a client that trusts only that one must refuse the server).
tls="$folder/tls"
mkdir -p "$tls"
make_ca() {
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$2" \
        -keyout "$tls/$1.key" -out "$tls/$1.crt" >/dev/null 2>&1
}
make_ca ca "Kestrom test CA"
make_ca other-ca "Kestrom untrusted CA"
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
    -keyout "$tls/server.key" -out "$tls/server.csr" >/dev/null 2>&1
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" \
    -CAcreateserial -days 2 -extfile "$tls/server.ext" -out "$tls/server.crt" >/dev/null 2>&1
chmod 600 "$tls"/*.key
chmod 644 "$tls"/*.crt
if [ "$(id -u)" -eq 0 ]; then
    chown -R postgres: "$tls"
fi

# Small settings: several suites (the plain and the sanitized build, other worktrees) run
# servers side by side on a small machine.
options="-c listen_addresses=127.0.0.1 -c unix_socket_directories='$folder'"
options+=" -c ssl=on -c ssl_cert_file='$tls/server.crt' -c ssl_key_file='$tls/server.key'"
max_connections=${KESTROM_TEST_SERVER_MAX_CONNECTIONS:-60}
if ! [[ "$max_connections" =~ ^[1-9][0-9]{0,4}$ ]]; then
    echo "test-server.sh: KESTROM_TEST_SERVER_MAX_CONNECTIONS is not a number of connections:" \
        "$max_connections" >&2
    exit 2
fi
options+=" -c fsync=off -c full_page_writes=off -c shared_buffers=32MB"
options+=" -c max_connections=$max_connections"
# Another server may take a port between the look for it and the start: try a few.
for _ in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 30000))
    if (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        continue
    fi
    if as_server "$bindir/pg_ctl" -D "$data" -l "$folder/server.log" -w -t 60 \
        -o "$options -c port=$port" start >/dev/null 2>&1; then
        echo "$options -c port=$port" >"$folder/options"
        echo "postgresql://kestrom@127.0.0.1:$port/postgres" >"$folder/uri"
        exit 0
    fi
done
echo "test-server.sh: the server in $folder did not start; its log:" >&2
cat "$folder/server.log" >&2 || true
exit 1
