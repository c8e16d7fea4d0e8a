// Feeds arbitrary bytes to the relay's side of the game as datagrams from
// the relay: the STUN reader must take back what the writer would make of
// it (the addresses, the lifetime), never read past the datagram, and the
// client, fed the same bytes as a run of answers and forwarded data, may
// hand on only data that fits what it was given room for.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/turn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StunMessage m;
    if (decodeStun(data, size, m)) {
        if (m.integrityAt != 0 && m.integrityAt + 24 > size) {
            __builtin_trap();
        }
        if (m.data != nullptr && (m.data < data || m.data + m.dataSize > data + size)) {
            __builtin_trap();
        }
        const uint8_t key[16] = {1, 2, 3};
        stunIntegrityHolds(data, size, m, key, sizeof key);
        // What was read writes back to the same attributes.
        StunWriter w(m.method, m.messageClass, m.transaction);
        if (m.hasRelayed) {
            w.xorAddress(stunXorRelayedAddress, m.relayed);
        }
        if (m.hasLifetime) {
            w.u32(stunLifetime, m.lifetime);
        }
        StunMessage back;
        if (w.size() == 0 || !decodeStun(w.bytes(), w.size(), back) || back.relayed != m.relayed ||
            back.lifetime != m.lifetime || back.method != m.method || back.messageClass != m.messageClass) {
            __builtin_trap();
        }
    }
    uint16_t channel = 0;
    const uint8_t* inside = nullptr;
    size_t insideSize = 0;
    if (decodeChannelData(data, size, channel, inside, insideSize) && inside + insideSize > data + size) {
        __builtin_trap();
    }

    // The same bytes as datagrams from the relay to a client that asked for
    // an allocation: each starts with a byte saying its length.
    TurnClient client;
    TurnCredentials credentials;
    credentials.username = "1700000000:KQ7";
    credentials.password = "password";
    client.beginWithoutSocket(credentials);
    client.permit(0x0B020002u);
    size_t at = 0;
    for (int datagrams = 0; at < size && datagrams < 32; datagrams++) {
        const uint8_t length = data[at++];
        const size_t n = std::min<size_t>(length, size - at);
        LobbyAddress from;
        uint8_t forwarded[64];
        if (client.onDatagram(data + at, n, from, forwarded, sizeof forwarded) > sizeof forwarded) {
            __builtin_trap();
        }
        client.step();
        at += n;
    }
    return 0;
}
