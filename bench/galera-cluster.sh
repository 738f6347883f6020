# A 3-node MariaDB Galera cluster on loopback for the benchmark scripts.
# Source it after lib.sh: it adds the nodes under $work/galera/nodeN, each
# with its own data folder, client port, group port, IST and SST ports.
#   start_cluster          node 1 bootstraps, 2 and 3 join by SST (rsync)
#   start_node N           (re)starts node N into the running cluster
#   kill_node N            kill -9, as a crash
#   stop_cluster           every node by its recorded PID (also on exit)
#   node_sql N [ARGS]      root client over node N's socket
#   wait_cluster SIZE      until SIZE nodes are in the cluster and all Synced
export PATH="$PATH:/usr/sbin:/sbin"
galera_provider=/usr/lib/galera/libgalera_smm.so
cluster_base=$((27000 + RANDOM % 200 * 10))
node_port() { echo $((cluster_base + $1)); }         # client
group_port() { echo $((cluster_base + 3 + $1)); }    # group communication (4567-style)
ist_port() { echo $((cluster_base + 6 + $1)); }      # incremental state transfer
sst_port() { echo $((cluster_base + 200 + $1)); }    # full state transfer (rsync daemon)
node_dir() { echo "$work/galera/node$1"; }
cluster_address="gcomm://127.0.0.1:$(group_port 1),127.0.0.1:$(group_port 2),127.0.0.1:$(group_port 3)"

# galera-4 and rsync (the state transfer) come with Debian; mariadb-server is a project dependency.
install_galera() {
  local missing=()
  for p in galera-4 rsync mariadb-server mariadb-client; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  local sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The command a node runs under (e.g. taskset): redefine after sourcing.
node_wrapper() { :; }
node_pid() { cat "$(node_dir "$1")/db.pid" 2>/dev/null; }
node_alive() { local pid; pid=$(node_pid "$1") && [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; }
node_sql() { local n=$1; shift; mariadb --no-defaults --socket="$(node_dir "$n")/mariadbd.sock" -uroot "$@"; }
node_status() { node_sql "$1" -N -e "SHOW GLOBAL STATUS LIKE '$2'" 2>/dev/null | awk '{print $2}'; }

# node_options N: the options every run of node N's server takes, into the array "options".
node_options() {
  local n=$1 dir
  dir=$(node_dir "$n")
  options=(--no-defaults --user=root --datadir="$dir/data" --socket="$dir/mariadbd.sock" \
    --pid-file="$dir/mariadbd.pid" --port="$(node_port "$n")" --bind-address=127.0.0.1 --skip-name-resolve \
    --innodb-buffer-pool-size=128M --innodb-log-file-size=64M \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci --max-connections=1000 \
    --binlog-format=ROW --innodb-autoinc-lock-mode=2 --default-storage-engine=InnoDB \
    --wsrep-on=ON --wsrep-provider="$galera_provider" --wsrep-cluster-name=tmrd-bench \
    --wsrep-cluster-address="$cluster_address" --wsrep-node-name="node$n" \
    --wsrep-node-address="127.0.0.1:$(group_port "$n")" --wsrep-node-incoming-address="127.0.0.1:$(node_port "$n")" \
    --wsrep-sst-method=rsync --wsrep-sst-receive-address="127.0.0.1:$(sst_port "$n")" \
    "--wsrep-provider-options=gmcast.listen_addr=tcp://127.0.0.1:$(group_port "$n");ist.recv_addr=127.0.0.1:$(ist_port "$n");gcache.size=128M")
}

# start_node N [--wsrep-new-cluster]: returns once the node answers on its socket.
# A node that ran before first recovers the last transaction it committed
# (what the packaged service does after a crash), so that it can catch up by
# IST from another node's cache instead of copying the whole data folder.
start_node() {
  local n=$1 dir position
  shift
  dir=$(node_dir "$n")
  mkdir -p "$dir"
  local options
  node_options "$n"
  if [ ! -d "$dir/data/mysql" ]; then
    mkdir -p "$dir/data"
    if [ "$n" = 1 ]; then
      mariadb-install-db --no-defaults --force --user=root --datadir="$dir/data" \
        --auth-root-authentication-method=socket --skip-test-db >"$dir/install-db.log" 2>&1 ||
        { cat "$dir/install-db.log" >&2; return 1; }
    fi
  else
    mariadbd "${options[@]}" --wsrep-recover --log-error="$dir/recover.log" </dev/null >/dev/null 2>&1 || true
    position=$(sed -n 's/.*WSREP: Recovered position: *\([0-9a-f-]*:-\{0,1\}[0-9]*\).*/\1/p' "$dir/recover.log" | tail -1)
    [ -z "$position" ] || set -- "$@" --wsrep-start-position="$position"
  fi
  # A joiner's rsync daemon, started by root, writes as nobody: the folders must let it.
  chmod o+x "$work" "$work/galera" "$dir"
  chmod -R a+rwX "$dir/data"
  $(node_wrapper "$n") mariadbd "${options[@]}" --log-error="$dir/error.log" "$@" </dev/null >>"$dir/stdout.log" 2>&1 &
  echo $! >"$dir/db.pid"
  disown  # stopped by its PID; no job notices when it is killed
  for _ in $(seq 240); do  # ~120 s: a joiner copies the whole data folder first
    node_alive "$n" || { echo "node $n exited; tail of its error log:" >&2; tail -n 30 "$dir/error.log" >&2; return 1; }
    mariadb-admin --no-defaults --socket="$dir/mariadbd.sock" -uroot ping >/dev/null 2>&1 && return 0
    sleep 0.5
  done
  echo "node $n did not come up; tail of its error log:" >&2
  tail -n 30 "$dir/error.log" >&2
  return 1
}

kill_node() { local pid; pid=$(node_pid "$1"); kill -KILL "$pid"; while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done; }

# wait_cluster SIZE [SECONDS]: every running node sees SIZE members and is Synced.
wait_cluster() {
  local size=$1 limit=${2:-120} n ok
  for _ in $(seq $((limit * 4))); do
    ok=1
    for n in 1 2 3; do
      node_alive "$n" || continue
      [ "$(node_status "$n" wsrep_cluster_size)" = "$size" ] && [ "$(node_status "$n" wsrep_local_state_comment)" = Synced ] || ok=0
    done
    ((ok)) && return 0
    sleep 0.25
  done
  echo "the cluster did not reach $size Synced nodes:" >&2
  for n in 1 2 3; do echo "  node $n: size $(node_status "$n" wsrep_cluster_size), $(node_status "$n" wsrep_local_state_comment)" >&2; done
  return 1
}

start_cluster() {
  install_galera
  start_node 1 --wsrep-new-cluster
  start_node 2
  start_node 3
  wait_cluster 3
}

stop_cluster() {
  local n pid
  for n in 3 2 1; do
    pid=$(node_pid "$n") || continue
    [ -n "$pid" ] || continue
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 120); do kill -0 "$pid" 2>/dev/null || break; sleep 0.25; done
    kill -KILL "$pid" 2>/dev/null || true
  done
}
