# OpenSSH: a private sshd on port 22 of 127.0.N.2 and 127.0.N.3 (the console always uses
# port 22 for cluster hosts; two addresses make two hosts; N is the first network where both
# are free, 0 unless another checkout's sshd holds them) with its own host keys, a password
# account, client keys (plain and with a pass phrase) and a known_hosts file holding the
# host keys. Needs root (port 22, useradd). Nothing else may listen on 0.0.0.0:22.
#
# A stand-in `rpm-ostree` is on the session PATH of each address, in
# $SSH_RPM_OSTREE_DIR/<address>/: `rpm-ostree status` prints the file "status" beside it
# (a test writes it); a test makes rpm-ostree "not installed" on that host with chmod -x.
SSH_SVC_HOST_WANTED=${SSH_SVC_HOST:-}
SSH_SVC_HOST2_WANTED=${SSH_SVC_HOST2:-}
SSH_SVC_PORT=22
SSH_SVC_USER=${SSH_SVC_USER:-sshtest}
SSH_SVC_PW=${SSH_SVC_PW:-Test-Pa55w0rd}
SSH_SVC_PASSPHRASE=${SSH_SVC_PASSPHRASE:-key-pass-phrase}

svc_ssh_running() { svc_alive "$RUN_DIR/ssh/pid"; }

svc_ssh_start() {
  local dir="$RUN_DIR/ssh"
  local SSH_SVC_HOST=$SSH_SVC_HOST_WANTED SSH_SVC_HOST2=$SSH_SVC_HOST2_WANTED
  if [ -z "$SSH_SVC_HOST" ]; then
    local n; n=$(svc_pick_net "$SSH_SVC_PORT" tcp 2 3) || return 1
    SSH_SVC_HOST=127.0.$n.2 SSH_SVC_HOST2=127.0.$n.3
  fi
  rm -rf "$dir"; mkdir -p "$dir"
  # sshd reads authorized keys as the test user, who may not be able to enter the checkout
  # (a clone under a 0700 temporary folder): keep them in a folder of their own.
  local keys; keys=$(mktemp -d /tmp/binnacle-ssh-keys.XXXXXX)
  chmod 0755 "$keys"
  echo "$keys" > "$dir/keys_dir"
  mkdir -p /run/sshd && chmod 0755 /run/sshd   # privilege separation dir, compiled in
  id "$SSH_SVC_USER" >/dev/null 2>&1 || useradd -m -s /bin/bash "$SSH_SVC_USER"
  echo "$SSH_SVC_USER:$SSH_SVC_PW" | chpasswd   # also unlocks the account (UsePAM no)
  ssh-keygen -q -t ed25519 -N '' -C binnacle-host -f "$dir/ssh_host_ed25519_key"
  ssh-keygen -q -t rsa -b 3072 -N '' -C binnacle-host -f "$dir/ssh_host_rsa_key"
  # Client keys: ed25519 (libssh2 1.10 signs RSA only with ssh-rsa/SHA-1, which OpenSSH
  # 9 refuses), one plain and one with a pass phrase.
  ssh-keygen -q -t ed25519 -N '' -C client -f "$dir/id_ed25519"
  ssh-keygen -q -t ed25519 -N "$SSH_SVC_PASSPHRASE" -C client-enc -f "$dir/id_ed25519_enc"
  cat "$dir"/id_*.pub > "$keys/$SSH_SVC_USER"
  chmod 0644 "$keys/$SSH_SVC_USER"
  local host match=""
  for host in "$SSH_SVC_HOST" "$SSH_SVC_HOST2"; do
    mkdir -p "$keys/rpm-ostree/$host"
    printf '#!/bin/sh\n[ "$1" = status ] || exit 2\ncat "$(dirname "$0")/status" 2>/dev/null\nexit 0\n' \
      > "$keys/rpm-ostree/$host/rpm-ostree"
    chmod 0755 "$keys/rpm-ostree" "$keys/rpm-ostree/$host" "$keys/rpm-ostree/$host/rpm-ostree"
    match+="Match LocalAddress $host
  SetEnv PATH=$keys/rpm-ostree/$host:/usr/local/bin:/usr/bin:/bin
"
  done
  cat > "$dir/sshd_config" <<CONF
Port $SSH_SVC_PORT
ListenAddress $SSH_SVC_HOST
ListenAddress $SSH_SVC_HOST2
HostKey $dir/ssh_host_ed25519_key
HostKey $dir/ssh_host_rsa_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $keys/%u
StrictModes no
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin no
AllowUsers $SSH_SVC_USER
MaxStartups 100:30:200
LogLevel VERBOSE
$match
CONF
  /usr/sbin/sshd -t -f "$dir/sshd_config" || return 1
  # Absolute path: sshd re-executes itself. -D no fork, -e log to standard error.
  /usr/sbin/sshd -D -e -f "$dir/sshd_config" > "$dir/sshd.log" 2>&1 &
  local pid=$!; echo "$pid" > "$dir/pid"
  for _ in $(seq 1 200); do
    if svc_listens "$pid" tcp "$SSH_SVC_HOST:$SSH_SVC_PORT" && svc_listens "$pid" tcp "$SSH_SVC_HOST2:$SSH_SVC_PORT"; then
      ssh-keyscan -p "$SSH_SVC_PORT" -t ed25519,rsa "$SSH_SVC_HOST" "$SSH_SVC_HOST2" > "$dir/known_hosts" 2>/dev/null || true
      if [ "$(wc -l < "$dir/known_hosts")" -ge 4 ]; then
        chmod 0644 "$dir/known_hosts"
        svc_env SSH_HOST "$SSH_SVC_HOST"
        svc_env SSH_HOST2 "$SSH_SVC_HOST2"
        svc_env SSH_USER "$SSH_SVC_USER"
        svc_env SSH_PASSWORD "$SSH_SVC_PW"
        svc_env SSH_KEY "$dir/id_ed25519"
        svc_env SSH_KEY_ENC "$dir/id_ed25519_enc"
        svc_env SSH_KEY_PASSPHRASE "$SSH_SVC_PASSPHRASE"
        svc_env SSH_KNOWN_HOSTS "$dir/known_hosts"
        svc_env SSH_LOG "$dir/sshd.log"
        svc_env SSH_RPM_OSTREE_DIR "$keys/rpm-ostree"
        return 0
      fi
    fi
    kill -0 "$pid" 2>/dev/null || { cat "$dir/sshd.log" >&2; return 1; }
    sleep 0.05
  done
  cat "$dir/sshd.log" >&2
  return 1
}

svc_ssh_stop() {
  svc_kill "$RUN_DIR/ssh/pid"
  local keys; keys=$(cat "$RUN_DIR/ssh/keys_dir" 2>/dev/null) || return 0
  case "$keys" in /tmp/binnacle-ssh-keys.*) rm -rf "$keys" ;; esac
}
