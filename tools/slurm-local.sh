#!/bin/bash
# A single-node SLURM on this machine for trying Varnok's SLURM recipe and
# running bench/slurm.R: munged, MariaDB, slurmdbd, slurmctld and slurmd run
# as root inside a network namespace of their own that has only a loopback
# interface, so nothing they do reaches any other address, and every file
# they write is under one state directory. Needs root and Debian's packages
# (installed when missing).
#
# Usage: tools/slurm-local.sh [--dir DIR] COMMAND
#   start        install what is missing, start the daemons (again, when some
#                are not running), wait until jobs run and are accounted
#   status       the daemons, the node and the queue
#   run [FILE]   install Varnok (make install) and future.batchtools when
#                missing, then run FILE (default bench/slurm.R) inside the
#                namespace (Varnok from a copy in DIR/lib), with USER,
#                SLURM_CONF and R_LIBS set, from the shared working
#                directory DIR/work
#   exec CMD...  run a command inside the namespace, in the current directory,
#                e.g. `exec squeue`
#   stop         cancel the jobs, stop the daemons, remove the namespace and DIR
# DIR (default $VARNOK_SLURM_DIR, else /tmp/varnok-slurm) holds the
# configuration, the databases, the spools, the logs and the job files.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
dir=${VARNOK_SLURM_DIR:-/tmp/varnok-slurm}
if [ "${1:-}" = --dir ]; then
  dir=$2
  shift 2
fi
command=${1:-}
[ $# -gt 0 ] && shift
dir=$(realpath -m "$dir")
netns=varnok-slurm
[ "$dir" = /tmp/varnok-slurm ] || netns=varnok-slurm-$(printf %s "$dir" | cksum | cut -d' ' -f1)
cluster=varnok
user=${USER:-$(id -un)}
conf=$dir/etc/slurm.conf
socket=$dir/run/munge.socket
dbsocket=$dir/run/mariadb.sock
dbpass=varnok-local

say() { printf 'slurm-local: %s\n' "$*"; }
die() { printf 'slurm-local: %s\n' "$*" >&2; exit 1; }

nsExists() { ip netns list | awk '{print $1}' | grep -qx "$netns"; }

# A command inside the namespace, with the local cluster's configuration.
inns() { ip netns exec "$netns" env SLURM_CONF="$conf" USER="$user" "$@"; }

# Wait up to $1 seconds for a command to succeed.
waitFor() {
  local seconds=$1 what=$2
  shift 2
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || die "$what did not come up in ${seconds}s; see $dir/log"
    sleep 0.5
  done
}

# The pid in a pid file when that process runs the named program.
running() {
  local file=$dir/run/$1.pid name=$2 pid
  [ -s "$file" ] || return 1
  pid=$(cat "$file")
  [ -d "/proc/$pid" ] && grep -q "$name" "/proc/$pid/comm" 2>/dev/null && echo "$pid"
}

# Stop a daemon by the pid in its pid file: TERM, then KILL after 30 s.
stopDaemon() {
  local pid
  pid=$(running "$1" "$2") || return 0
  kill "$pid" 2>/dev/null || true
  local end=$((SECONDS + 30))
  while [ -d "/proc/$pid" ] && [ $SECONDS -lt $end ]; do sleep 0.2; done
  [ -d "/proc/$pid" ] && kill -9 "$pid" 2>/dev/null || true
  rm -f "$dir/run/$1.pid"
}

install() {
  local need=
  command -v slurmctld >/dev/null || need="$need slurmctld"
  command -v slurmd >/dev/null || need="$need slurmd"
  command -v sbatch >/dev/null || need="$need slurm-client"
  dpkg -s slurm-wlm >/dev/null 2>&1 || need="$need slurm-wlm"
  command -v slurmdbd >/dev/null || need="$need slurmdbd"
  command -v munged >/dev/null || need="$need munge"
  command -v mariadbd >/dev/null || need="$need mariadb-server"
  [ -z "$need" ] && return 0
  say "installing with apt:$need"
  # Debian starts the services of the packages it installs; these daemons run
  # only in the namespace, so the system's are kept from starting meanwhile.
  local policy=
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    policy=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' >"$policy"
    chmod 755 "$policy"
  fi
  export DEBIAN_FRONTEND=noninteractive
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends $need; } </dev/null \
    >"$dir/apt.log" 2>&1 || { [ -n "$policy" ] && rm -f "$policy"; cat "$dir/apt.log"; die "apt-get failed"; }
  [ -n "$policy" ] && rm -f "$policy"
  return 0
}

writeConfig() {
  local node cpus memory
  node=$(hostname -s)
  # The node as slurmd sees it: CPUs, sockets, cores, threads and memory.
  cpus=$(slurmd -C | sed -n 's/^NodeName=[^ ]* \(.*\) RealMemory=.*/\1/p')
  memory=$(slurmd -C | sed -n 's/.*RealMemory=\([0-9]*\).*/\1/p')
  memory=$((memory > 2048 ? memory - 1024 : memory))
  cat >"$conf" <<EOF
# A single-node cluster on the loopback of network namespace $netns.
ClusterName=$cluster
SlurmctldHost=$node(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
# The namespace has no address but the loopback's: with only IPv4 enabled,
# SLURM's address look-ups (AI_ADDRCONFIG) fail even for 127.0.0.1.
CommunicationParameters=EnableIPv6
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
PlugStackConfig=$dir/etc/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/linux
JobAcctGatherFrequency=30
MpiDefault=none
ReturnToService=2
KillWait=5
SchedulerType=sched/backfill
# Start batch jobs at the next pass of the scheduler, not up to 3 s later.
SchedulerParameters=batch_sched_delay=0
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
DefMemPerCPU=1024
AccountingStorageType=accounting_storage/slurmdbd
AccountingStorageHost=127.0.0.1
AccountingStoragePort=6819
AccountingStoragePass=$socket
JobCompType=jobcomp/none
NodeName=$node NodeAddr=127.0.0.1 $cpus RealMemory=$memory State=UNKNOWN
PartitionName=$cluster Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
  cat >"$dir/etc/slurmdbd.conf" <<EOF
AuthType=auth/munge
AuthInfo=socket=$socket
CommunicationParameters=EnableIPv6
DbdHost=localhost
DbdAddr=127.0.0.1
DbdPort=6819
SlurmUser=root
LogFile=$dir/log/slurmdbd.log
PidFile=$dir/run/slurmdbd.pid
StorageType=accounting_storage/mysql
StorageHost=127.0.0.1
StoragePort=3306
StorageUser=slurm
StoragePass=$dbpass
StorageLoc=slurm_acct_db
EOF
  chmod 600 "$dir/etc/slurmdbd.conf"
  # Without cgroups for jobs; slurmd still needs its cgroup plugin to load.
  cat >"$dir/etc/cgroup.conf" <<EOF
CgroupPlugin=cgroup/v1
CgroupMountpoint=/sys/fs/cgroup
EOF
  : >"$dir/etc/plugstack.conf"
}

startMunge() {
  running munged munged >/dev/null && return 0
  if [ ! -s "$dir/munge/munge.key" ]; then
    dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 2>/dev/null
    chmod 600 "$dir/munge/munge.key"
  fi
  rm -f "$socket" "$socket.lock"
  inns munged --socket="$socket" --key-file="$dir/munge/munge.key" \
    --pid-file="$dir/run/munged.pid" --log-file="$dir/log/munged.log" \
    --seed-file="$dir/munge/munged.seed" </dev/null
  waitFor 30 munged sh -c "munge -n --socket='$socket' | unmunge --socket='$socket'"
}

startMariadb() {
  if ! running mariadbd mariadbd >/dev/null; then
    if [ ! -d "$dir/mariadb/mysql" ]; then
      mariadb-install-db --no-defaults --datadir="$dir/mariadb" --user=root \
        --auth-root-authentication-method=socket --skip-test-db \
        >"$dir/log/mariadb-install.log" 2>&1 || { cat "$dir/log/mariadb-install.log"; die "mariadb-install-db failed"; }
    fi
    # Long lock waits, as slurmdbd asks; it also warns about the buffer pool,
    # which is small but plenty for a test cluster.
    ip netns exec "$netns" setsid -f mariadbd --no-defaults --user=root --datadir="$dir/mariadb" \
      --socket="$dbsocket" --bind-address=127.0.0.1 --port=3306 --skip-name-resolve \
      --pid-file="$dir/run/mariadbd.pid" --log-error="$dir/log/mariadbd.log" \
      --innodb-buffer-pool-size=512M --innodb-lock-wait-timeout=900 --max-connections=100 \
      </dev/null >>"$dir/log/mariadbd.out" 2>&1
  fi
  waitFor 60 mariadbd mariadb-admin --no-defaults --socket="$dbsocket" ping
  waitFor 30 "mariadbd's pid file" test -s "$dir/run/mariadbd.pid"
  mariadb --no-defaults --socket="$dbsocket" -e "
    CREATE USER IF NOT EXISTS 'slurm'@'127.0.0.1' IDENTIFIED BY '$dbpass';
    CREATE DATABASE IF NOT EXISTS slurm_acct_db;
    GRANT ALL ON slurm_acct_db.* TO 'slurm'@'127.0.0.1';
    FLUSH PRIVILEGES;"
}

accountingWorks() {
  local out
  out=$(inns sacctmgr --noheader --parsable2 list cluster format=cluster 2>&1) || return 1
  ! printf '%s' "$out" | grep -qi error
}

startSlurmdbd() {
  running slurmdbd slurmdbd >/dev/null || inns slurmdbd </dev/null
  waitFor 60 slurmdbd accountingWorks
  # The cluster, an account and the user in accounting: sacct, which
  # future.batchtools asks about queued jobs, answers for registered clusters.
  inns sacctmgr --noheader --parsable2 list cluster format=cluster | grep -qx "$cluster" ||
    inns sacctmgr -i add cluster "$cluster" >/dev/null
  inns sacctmgr --noheader --parsable2 list account format=account | grep -qx "$cluster" ||
    inns sacctmgr -i add account "$cluster" cluster="$cluster" description=local organization=local >/dev/null
  inns sacctmgr --noheader --parsable2 list user format=user | grep -qx "$user" ||
    inns sacctmgr -i add user "$user" account="$cluster" cluster="$cluster" >/dev/null
  inns sacctmgr --noheader --parsable2 list cluster format=cluster | grep -qx "$cluster" ||
    die "the cluster could not be registered in accounting"
}

controllerUp() { inns scontrol ping | grep -q UP; }
nodeState() { inns sinfo --noheader --format=%T 2>/dev/null | head -1; }
nodeReady() { case $(nodeState) in idle | mixed | allocated | completing) return 0 ;; *) return 1 ;; esac; }

startSlurm() {
  running slurmctld slurmctld >/dev/null || inns slurmctld </dev/null
  waitFor 60 slurmctld controllerUp
  running slurmd slurmd >/dev/null || inns slurmd </dev/null
  local end=$((SECONDS + 60))
  until nodeReady; do
    case $(nodeState) in
      down* | drain* | fail*) inns scontrol update nodename="$(hostname -s)" state=resume >/dev/null 2>&1 || true ;;
    esac
    [ $SECONDS -lt $end ] || die "the node is $(nodeState); see $dir/log/slurmd.log"
    sleep 0.5
  done
}

# A job through the whole chain: submitted, run, and recorded in accounting.
smokeTest() {
  local id state end
  id=$(cd "$dir/work" && inns sbatch --parsable --job-name=varnok-check --output=/dev/null --wrap=true)
  end=$((SECONDS + 60))
  while :; do
    state=$(inns sacct --noheader --parsable2 --allocations --jobs="$id" --format=State 2>/dev/null | head -1)
    [ "$state" = COMPLETED ] && break
    case $state in FAILED* | CANCELLED* | NODE_FAIL* | TIMEOUT* | OUT_OF_ME*) die "test job $id: $state" ;; esac
    [ $SECONDS -lt $end ] || die "test job $id not completed in accounting after 60s (state '${state:-none}')"
    sleep 0.5
  done
}

start() {
  [ "$(id -u)" = 0 ] || die "needs root (network namespaces, daemons)"
  # `stop` removes DIR: it must be new, empty or one this script made.
  if [ -d "$dir" ] && [ ! -e "$dir/.varnok-slurm" ] && [ -n "$(ls -A "$dir")" ]; then
    die "$dir is not empty and holds no local cluster: give a new directory with --dir"
  fi
  mkdir -p "$dir"
  touch "$dir/.varnok-slurm"
  install
  mkdir -p "$dir/etc" "$dir/run" "$dir/log" "$dir/munge" "$dir/mariadb" "$dir/state" \
    "$dir/spool" "$dir/work"
  # munged checks that its socket's directories are reachable by all and its
  # key's not.
  chmod 755 "$dir" "$dir/run" "$dir/log"
  chmod 700 "$dir/munge"
  if ! nsExists; then
    # Daemons left from a namespace that is gone cannot be reached: restart them.
    stopDaemons
    ip netns add "$netns"
  fi
  ip netns exec "$netns" ip link set lo up
  writeConfig
  startMunge
  startMariadb
  startSlurmdbd
  startSlurm
  smokeTest
  say "running in network namespace $netns, state in $dir"
  say "commands: $0 --dir $dir exec sinfo|squeue|sacct|..."
}

stopDaemons() {
  stopDaemon slurmd slurmd
  stopDaemon slurmctld slurmctld
  stopDaemon slurmdbd slurmdbd
  stopDaemon mariadbd mariadbd
  stopDaemon munged munged
}

stop() {
  [ "$(id -u)" = 0 ] || die "needs root"
  if nsExists && [ -n "$(running slurmctld slurmctld)" ]; then
    inns scancel --full --user="$user" >/dev/null 2>&1 || true
    local end=$((SECONDS + 20))
    while [ -n "$(inns squeue --noheader 2>/dev/null)" ] && [ $SECONDS -lt $end ]; do sleep 0.5; done
  fi
  stopDaemons
  if nsExists; then
    # Whatever still runs in the namespace (job steps, their R sessions) was
    # started by these daemons.
    local pids
    pids=$(ip netns pids "$netns" || true)
    if [ -n "$pids" ]; then
      kill $pids 2>/dev/null || true
      sleep 2
      pids=$(ip netns pids "$netns" || true)
      [ -n "$pids" ] && kill -9 $pids 2>/dev/null || true
    fi
    ip netns delete "$netns"
  fi
  if [ -e "$dir/.varnok-slurm" ]; then
    rm -rf "$dir"
  fi
  say "stopped; $dir removed"
}

status() {
  local name pid ok=0
  nsExists && say "network namespace $netns" || { say "no network namespace $netns"; ok=1; }
  for name in munged mariadbd slurmdbd slurmctld slurmd; do
    if pid=$(running "$name" "$name"); then say "$name running (pid $pid)"; else say "$name not running"; ok=1; fi
  done
  if [ $ok = 0 ]; then
    inns sinfo
    inns squeue
  fi
  return $ok
}

# future.batchtools from the configured CRAN mirror into .Rlib when missing or
# older than the versions that work with future >= 1.40.
rDeps() {
  local tries=0
  # Another build may be installing into the same library: wait for its lock.
  until (cd "$root" && make install); do
    tries=$((tries + 1))
    ls -d "$root"/.Rlib/00LOCK-* >/dev/null 2>&1 && [ $tries -lt 20 ] || die "make install failed"
    say "the library is locked by another installation; trying again in 15 s"
    sleep 15
  done
  R_LIBS="$root/.Rlib" Rscript -e '
    ok <- requireNamespace("future.batchtools", quietly = TRUE) &&
      utils::packageVersion("future.batchtools") >= "0.20.0"
    if (!ok) {
      repos <- getOption("repos")
      if (!length(repos) || any(repos == "@CRAN@")) stop("set a CRAN mirror with options(repos = ...)")
      install.packages("future.batchtools", lib = commandArgs(TRUE)[1], repos = repos, quiet = TRUE)
    }' "$root/.Rlib" </dev/null
}

run() {
  local file=${1:-$root/bench/slurm.R}
  file=$(cd "$(dirname "$file")" && pwd)/$(basename "$file")
  status >/dev/null || die "the local cluster is not running: $0 --dir $dir start"
  rDeps
  # Varnok from a copy, so that a reinstall meanwhile does not take the
  # package away from the workers and jobs.
  rm -rf "$dir/lib"
  mkdir -p "$dir/lib"
  cp -a "$root/.Rlib/Varnok" "$dir/lib/"
  cd "$dir/work"
  ip netns exec "$netns" env SLURM_CONF="$conf" USER="$user" \
    R_LIBS="$dir/lib:$root/.Rlib${R_LIBS:+:$R_LIBS}" Rscript "$file"
}

case $command in
  start) start ;;
  stop) stop ;;
  status) status ;;
  run) run "$@" ;;
  exec) [ $# -gt 0 ] || die "exec needs a command"; inns "$@" ;;
  *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2 ;;
esac
