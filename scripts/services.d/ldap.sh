# OpenLDAP: a private slapd on port 389 of 127.0.N.4 (the console always uses port 389; N is
# the first network where it is free, 0 unless another checkout's slapd holds it), mdb
# database and config under $RUN_DIR/ldap. Needs root (port 389).
#
# Directory (base LDAP_BASEDN):
#   ou=people     inetOrgPerson entries: alice, bob (cn and mail), carol (no mail), and one
#                 without cn (loaded with schema checks off: the schema requires cn)
#   ou=services   the bind users (simpleSecurityObject, no persons): LDAP_BINDDN and
#                 LDAP_LIMITED_BINDDN (same password; the directory answers it at most two
#                 entries per search), and an organizationalPerson that is no inetOrgPerson
#   ou=odd        adam, an inetOrgPerson whose cn is too long for a console user name
#                 (300 characters), then an ordinary one, dave (slapd answers a subtree in
#                 name order)
# The bind users read everything but userPassword. slapd logs every operation (loglevel
# stats) to LDAP_LOG, so tests can see what a client asked for.
LDAP_SVC_HOST_WANTED=${LDAP_SVC_HOST:-}
LDAP_SVC_PORT=389
LDAP_SVC_BASE=${LDAP_SVC_BASE:-dc=binnacle,dc=test}
LDAP_SVC_PW=${LDAP_SVC_PW:-Reader-Pa55w0rd}

svc_ldap_running() { svc_alive "$RUN_DIR/ldap/pid"; }

svc_ldap_start() {
  local dir="$RUN_DIR/ldap"
  local host=$LDAP_SVC_HOST_WANTED
  if [ -z "$host" ]; then
    local n; n=$(svc_pick_net "$LDAP_SVC_PORT" tcp 4) || return 1
    host=127.0.$n.4
  fi
  local base=$LDAP_SVC_BASE binddn="cn=reader,ou=services,$LDAP_SVC_BASE"
  local limited="cn=limited,ou=services,$LDAP_SVC_BASE"
  local url="ldap://$host:$LDAP_SVC_PORT/"
  rm -rf "$dir"; mkdir -p "$dir/db"
  cat > "$dir/slapd.conf" <<CONF
include         /etc/ldap/schema/core.schema
include         /etc/ldap/schema/cosine.schema
include         /etc/ldap/schema/inetorgperson.schema
pidfile         $dir/slapd.pid
argsfile        $dir/slapd.args
modulepath      /usr/lib/ldap
moduleload      back_mdb
database        mdb
maxsize         104857600
suffix          "$base"
directory       $dir/db
index           objectClass eq
limits          dn.exact="$limited" size=2
access to attrs=userPassword by self write by anonymous auth by * none
access to * by users read by * none
CONF
  slaptest -u -f "$dir/slapd.conf" > "$dir/slaptest.log" 2>&1 || { cat "$dir/slaptest.log" >&2; return 1; }
  local pw_hash person_hash dc=${base%%,*}
  dc=${dc#dc=}   # a dcObject's dc value is the one of its name
  pw_hash=$(slappasswd -s "$LDAP_SVC_PW")
  person_hash=$(slappasswd -s "person-$RANDOM$RANDOM")
  cat > "$dir/data.ldif" <<LDIF
dn: $base
objectClass: dcObject
objectClass: organization
dc: $dc
o: Binnacle test directory

dn: ou=people,$base
objectClass: organizationalUnit
ou: people

dn: uid=alice,ou=people,$base
objectClass: inetOrgPerson
uid: alice
cn: alice
sn: Anders
mail: alice@binnacle.test
mobile: 13900000001
userPassword: $person_hash

dn: uid=bob,ou=people,$base
objectClass: inetOrgPerson
uid: bob
cn: bob
sn: Brown
mail: bob@binnacle.test
userPassword: $person_hash

dn: uid=carol,ou=people,$base
objectClass: inetOrgPerson
uid: carol
cn: carol
sn: Clark
mobile: 13900000003
userPassword: $person_hash

dn: uid=nocn,ou=people,$base
objectClass: inetOrgPerson
uid: nocn
sn: Nameless
mail: nocn@binnacle.test
userPassword: $person_hash

dn: ou=services,$base
objectClass: organizationalUnit
ou: services

dn: cn=reader,ou=services,$base
objectClass: organizationalRole
objectClass: simpleSecurityObject
cn: reader
userPassword: $pw_hash

dn: $limited
objectClass: organizationalRole
objectClass: simpleSecurityObject
cn: limited
userPassword: $pw_hash

dn: cn=olivia,ou=services,$base
objectClass: organizationalPerson
cn: olivia
sn: Other
userPassword: $person_hash

dn: ou=odd,$base
objectClass: organizationalUnit
ou: odd

dn: uid=adam,ou=odd,$base
objectClass: inetOrgPerson
uid: adam
cn: $(printf 'x%.0s' $(seq 1 300))
sn: Long
mail: adam@binnacle.test

dn: uid=dave,ou=odd,$base
objectClass: inetOrgPerson
uid: dave
cn: dave
sn: Davis
mail: dave@binnacle.test
LDIF
  # -s: no schema checks, so the person without cn can be stored.
  slapadd -s -f "$dir/slapd.conf" -l "$dir/data.ldif" > "$dir/slapadd.log" 2>&1 ||
    { cat "$dir/slapadd.log" >&2; return 1; }
  # -d stats: stay in the foreground (so $! is slapd) and log every operation, errors
  # included, to standard error; -h: only this listener.
  slapd -d stats -f "$dir/slapd.conf" -h "$url" > "$dir/slapd.log" 2>&1 &
  local pid=$!; echo "$pid" > "$dir/pid"
  for _ in $(seq 1 200); do
    if svc_listens "$pid" tcp "$host:$LDAP_SVC_PORT" &&
        ldapsearch -x -LLL -H "$url" -D "$binddn" -w "$LDAP_SVC_PW" -s base -b "$base" dn \
          >/dev/null 2>&1; then
      svc_env LDAP_HOST "$host"
      svc_env LDAP_BASEDN "$base"
      svc_env LDAP_BINDDN "$binddn"
      svc_env LDAP_LIMITED_BINDDN "$limited"
      svc_env LDAP_PASSWORD "$LDAP_SVC_PW"
      svc_env LDAP_LOG "$dir/slapd.log"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || { cat "$dir/slapd.log" >&2; return 1; }
    sleep 0.05
  done
  cat "$dir/slapd.log" >&2
  return 1
}

svc_ldap_stop() { svc_kill "$RUN_DIR/ldap/pid"; }
