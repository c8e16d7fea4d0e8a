#!/usr/bin/env bash
# A small internet in network namespaces, for the tests of play by code:
#
#   PREFIXpub     the "public" network: 198.18.0.1 (the lobby) on its
#                 loopback device, routing between the two routers
#   PREFIXr1/r2   a home router each: wan 198.18.N.2 towards pub, lan
#                 10.0.N.1 towards its home, masquerading the home behind
#                 its wan address; "cone" keeps a socket's public port
#                 whatever it sends to, "symmetric" gives every
#                 destination a port of its own (fully random)
#   PREFIXh1/h2   a home each: 10.0.N.2, its router the way out
#
#   tests/unit/lobby_internet.sh up PREFIX cone|symmetric cone|symmetric
#   tests/unit/lobby_internet.sh down PREFIX
#
# Only these namespaces' addresses exist in them: nothing reaches any other
# network. "up" says why on standard error and exits 1 when it can't.
set -uo pipefail
what=${1:?up or down}
prefix=${2:?prefix}

down() {
    local n
    for n in pub r1 r2 h1 h2; do
        ip netns del "$prefix$n" 2>/dev/null
    done
    return 0
}

if [ "$what" = down ]; then
    down
    exit 0
fi

nat1=${3:?cone or symmetric}
nat2=${4:?cone or symmetric}
down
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
inside pub ip addr add 198.18.0.1/32 dev lo
inside pub sysctl -qw net.ipv4.ip_forward=1
for i in 1 2; do
    ip link add wan netns "$prefix"r$i type veth peer name r$i netns "$prefix"pub || fail "can't make veth links"
    ip link add lan netns "$prefix"r$i type veth peer name lan netns "$prefix"h$i || fail "can't make veth links"
    inside pub ip addr add 198.18.$i.1/24 dev r$i
    inside pub ip link set r$i up
    inside r$i ip addr add 198.18.$i.2/24 dev wan
    inside r$i ip addr add 10.0.$i.1/24 dev lan
    inside r$i ip link set wan up
    inside r$i ip link set lan up
    inside r$i ip route add default via 198.18.$i.1
    inside r$i sysctl -qw net.ipv4.ip_forward=1
    inside h$i ip addr add 10.0.$i.2/24 dev lan
    inside h$i ip link set lan up
    inside h$i ip route add default via 10.0.$i.1
    nat=nat$i
    flags=""
    [ "${!nat}" = symmetric ] && flags="fully-random"
    inside r$i nft -f - <<NFT || fail "can't load the router's nftables rules"
table ip home {
    chain out {
        type nat hook postrouting priority srcnat; policy accept;
        oifname "wan" masquerade $flags
    }
    chain in {
        type filter hook forward priority filter; policy drop;
        iifname "lan" accept
        ct state established,related accept
    }
}
NFT
done
exit 0
