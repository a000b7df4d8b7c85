#!/usr/bin/env bash
# Starts the Firebird 3 server on localhost without systemd and creates the test account.
# The SYSDBA password is read from the file the package writes.
set -euo pipefail
pwfile=/etc/firebird/3.0/SYSDBA.password
test_user=${NIRT_TEST_USER:-NIRT_TEST}
test_password=${NIRT_TEST_PASSWORD:-nirt_test}
test_dir=${NIRT_TEST_DB_DIR:-/var/tmp/nirt-test-db}

# shellcheck disable=SC1090
ISC_USER=$(sed -n 's/^ISC_USER=//p' "$pwfile" | tr -d '"')
ISC_PASSWORD=$(sed -n 's/^ISC_PASSWORD=//p' "$pwfile" | tr -d '"')

answers() {
  fbsvcmgr localhost:service_mgr -user "$ISC_USER" -password "$ISC_PASSWORD" -info_server_version >/dev/null 2>&1
}

if ! answers; then
  mkdir -p /run/firebird3.0 /var/run/firebird3.0
  chown firebird:firebird /run/firebird3.0 /var/run/firebird3.0 || true
  if ! pgrep -x fbguard >/dev/null; then
    su -s /bin/sh firebird -c "/usr/sbin/fbguard -daemon -forever -pidfile /run/firebird3.0/fbguard.pid" || \
      su -s /bin/sh firebird -c "/usr/sbin/fbguard -daemon -forever"
  fi
  for _ in $(seq 1 60); do
    answers && break
    sleep 0.5
  done
  answers || { echo "Firebird server does not answer" >&2; exit 1; }
fi

mkdir -p "$test_dir"
chown firebird:firebird "$test_dir"
chmod 1777 "$test_dir"

# User management goes through any database; a small one of our own serves for it.
admin_db="$test_dir/admin.fdb"
if [ ! -f "$admin_db" ]; then
  echo "create database 'localhost:$admin_db';" | isql-fb -q -user "$ISC_USER" -password "$ISC_PASSWORD" >/dev/null
fi
isql-fb -q -user "$ISC_USER" -password "$ISC_PASSWORD" "localhost:$admin_db" <<SQL >/dev/null
-- The admin role lets the tests manage accounts as a site's local administrator does.
create or alter user $test_user password '$test_password' using plugin Srp grant admin role;
grant create database to user $test_user;
commit;
SQL
echo "Firebird is running; test account $test_user, databases in $test_dir"
