#!/usr/bin/env bash
# A small internet in network namespaces, for the tests of play by code:
#
#   PREFIXpub     the "public" network: 11.0.0.1 (the lobby) on its
#                 loopback device, routing between the two routers
#   PREFIXr1/r2   a home router each: wan 11.N.0.2 towards pub, lan
#                 10.0.N.1 towards its home, masquerading the home behind
#                 its wan address; "cone" keeps a socket's public port
#                 whatever it sends to, "symmetric" gives every
#                 destination a port of its own (fully random), "mapping"
#                 is symmetric and also gives its home port mappings
#                 (miniupnpd answering NAT-PMP on its lan side), "upnp"
#                 the same by UPnP IGD instead (SSDP on its lan side only),
#                 "both" by either
#   PREFIXh1/h2   a home each: 10.0.N.2, its router the way out
#   coturn        where installed: a TURN relay on 11.0.0.1:3478 in pub,
#                 its secret (use-auth-secret) in the state folder's
#                 turn.secret for the lobby's --relay-secret-file
#
#   tests/unit/lobby_internet.sh up PREFIX KIND KIND   (cone, symmetric, mapping, upnp or both)
#   tests/unit/lobby_internet.sh down PREFIX
#
# The public network's addresses are public ones (11.0.0.0/8), as a router
# that maps ports wants its wan address to be, but they exist only inside
# these namespaces, which have no link to any other network: nothing ever
# leaves them. "up" says why on standard error and exits 1 when it can't.
# The state folder is /tmp/PREFIX-internet.
set -uo pipefail
what=${1:?up or down}
prefix=${2:?prefix}

state=/tmp/$prefix-internet
down() {
    local n pid
    for pid in "$state"/*.pid; do
        [ -f "$pid" ] && kill "$(cat "$pid")" 2>/dev/null
    done
    rm -rf "$state"
    for n in pub r1 r2 h1 h2; do
        ip netns del "$prefix$n" 2>/dev/null
    done
    return 0
}

if [ "$what" = down ]; then
    down
    exit 0
fi

nat1=${3:?cone, symmetric, mapping, upnp or both}
nat2=${4:?cone, symmetric, mapping, upnp or both}
down
mkdir -p "$state"
fail() {
    echo "$*" >&2
    down
    exit 1
}
inside() { ip netns exec "$prefix$1" "${@:2}"; }

for n in pub r1 r2 h1 h2; do
    ip netns add "$prefix$n" 2>/dev/null || fail "can't make network namespaces (ip netns add): not root?"
    inside "$n" ip link set lo up || fail "can't bring up lo in $prefix$n"
done
command -v nft >/dev/null || fail "no nft (nftables) to make the routers"
inside pub ip addr add 11.0.0.1/32 dev lo
inside pub sysctl -qw net.ipv4.ip_forward=1
for i in 1 2; do
    ip link add wan netns "$prefix"r$i type veth peer name r$i netns "$prefix"pub || fail "can't make veth links"
    ip link add lan netns "$prefix"r$i type veth peer name lan netns "$prefix"h$i || fail "can't make veth links"
    inside pub ip addr add 11.$i.0.1/24 dev r$i
    inside pub ip link set r$i up
    inside r$i ip addr add 11.$i.0.2/24 dev wan
    inside r$i ip addr add 10.0.$i.1/24 dev lan
    inside r$i ip link set wan up
    inside r$i ip link set lan up
    inside r$i ip route add default via 11.$i.0.1
    inside r$i sysctl -qw net.ipv4.ip_forward=1
    inside h$i ip addr add 10.0.$i.2/24 dev lan
    inside h$i ip link set lan up
    inside h$i ip route add default via 10.0.$i.1
    nat=nat$i
    flags=""
    [ "${!nat}" != cone ] && flags="fully-random"
    # The chains miniupnpd fills (its defaults: table inet filter).
    inside r$i nft -f - <<NFT || fail "can't load the router's nftables rules"
table inet filter {
    chain forward {
        type filter hook forward priority filter; policy drop;
        iifname "lan" accept
        ct state established,related accept
        jump miniupnpd
    }
    chain miniupnpd {
    }
    chain prerouting {
        type nat hook prerouting priority dstnat; policy accept;
        jump prerouting_miniupnpd
    }
    chain prerouting_miniupnpd {
    }
    chain postrouting {
        type nat hook postrouting priority srcnat; policy accept;
        jump postrouting_miniupnpd
        oifname "wan" masquerade $flags
    }
    chain postrouting_miniupnpd {
    }
}
NFT
    if [ "${!nat}" = mapping ] || [ "${!nat}" = upnp ] || [ "${!nat}" = both ]; then
        command -v miniupnpd >/dev/null || fail "no miniupnpd for a router that maps ports"
        # UPnP's router lets a home computer map a port to another one, so
        # that a test can hold a port for a host that isn't the game's.
        natpmp=yes upnp=no secure=yes
        [ "${!nat}" = upnp ] && natpmp=no upnp=yes secure=no
        [ "${!nat}" = both ] && upnp=yes
        cat >"$state/r$i.conf" <<CONF
ext_ifname=wan
listening_ip=lan
enable_natpmp=$natpmp
enable_upnp=$upnp
secure_mode=$secure
system_uptime=yes
allow 1024-65535 10.0.$i.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
        inside r$i miniupnpd -f "$state/r$i.conf" -P "$state/r$i.pid" -4 ||
            fail "miniupnpd would not start"
        for _ in $(seq 50); do
            [ -s "$state/r$i.pid" ] && break
            sleep 0.1
        done
        [ -s "$state/r$i.pid" ] || fail "miniupnpd did not start"
    fi
done

# The relay beside the lobby: UDP only, one allocation per username at a
# time, the secret only in files of mode 0600.
if command -v turnserver >/dev/null; then
    (umask 077
     head -c 24 /dev/urandom | base64 >"$state/turn.secret"
     cat >"$state/turn.conf" <<CONF
listening-ip=11.0.0.1
relay-ip=11.0.0.1
listening-port=3478
use-auth-secret
static-auth-secret=$(cat "$state/turn.secret")
realm=kalvoro.test
user-quota=1
no-tls
no-dtls
no-tcp
no-cli
relay-threads=1
no-stdout-log
simple-log
log-file=$state/turn.log
userdb=$state/turndb
CONF
    )
    # (ip netns exec becomes turnserver: its pid is coturn's)
    ip netns exec "$prefix"pub turnserver -c "$state/turn.conf" >/dev/null 2>&1 &
    echo $! >"$state/coturn.pid"
    for _ in $(seq 50); do
        inside pub ss -Hlun 'sport = :3478' | grep -q . && break
        sleep 0.1
    done
    inside pub ss -Hlun 'sport = :3478' | grep -q . || fail "coturn did not start"
fi
exit 0
