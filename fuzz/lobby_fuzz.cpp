// Feeds arbitrary bytes to the lobby as datagrams from the network: the
// message reader must take back exactly what it wrote for anything it
// accepts, and the lobby, fed the same bytes as a run of datagrams from a
// few addresses over time, may answer only with messages that read back and
// are no longer than a request.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lobby/lobby.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LobbyMessage message;
    if (decodeLobbyMessage(data, size, message)) {
        if (message.localCount > maxLobbyLocalAddresses || message.code >= lobbyCodeCount ||
            message.relay.username[maxLobbyText] != 0 || message.relay.password[maxLobbyText] != 0) {
            __builtin_trap();
        }
        uint8_t again[maxLobbyMessageBytes];
        const size_t n = encodeLobbyMessage(message, again, sizeof again);
        if (n != size || std::memcmp(again, data, size) != 0) {
            __builtin_trap();
        }
    }

    // The same bytes as datagrams: each starts with a byte saying its
    // length and sender; the lobby's own requests are made from them too,
    // so that the pairing paths are reached and not only the reader.
    static Lobby lobby(nullptr);
    static LobbyTime now{1, 1700000000};
    size_t at = 0;
    for (int datagrams = 0; at < size && datagrams < 64; datagrams++) {
        const uint8_t head = data[at++];
        const size_t n = std::min<size_t>(head & 0x7F, size - at);
        const LobbyAddress from{static_cast<uint32_t>(0x0A000001u + (head >> 7) * 256u + (n & 3)), uint16_t(4000 + (n & 7))};
        uint8_t bytes[lobbyRequestBytes] = {};
        size_t length = n;
        if (n >= 3 && data[at] == 0xFF) {
            // A request built from the bytes: kind, code, nonce.
            LobbyMessage m;
            // kind: Register, Check, Join, Cancel or Relay (a host's relayed
            // address, or a joiner's question)
            static const LobbyKind kinds[] = {LobbyKind::Register, LobbyKind::Check, LobbyKind::Join,
                                              LobbyKind::Cancel, LobbyKind::Relay};
            m.kind = kinds[data[at + 1] % 5];
            if (m.kind == LobbyKind::Relay && (data[at + 2] & 1) != 0) {
                m.relayStatus = LobbyRelayStatus::Relayed;
                m.relayed = LobbyAddress{0x0B000001u, static_cast<uint16_t>(49152 + data[at + 2])};
            }
            m.code = static_cast<uint16_t>((data[at + 1] << 8 | data[at + 2]) % lobbyCodeCount);
            m.nonce = data[at + 2] % 4;
            length = encodeLobbyMessage(m, bytes, sizeof bytes);
        } else {
            std::memcpy(bytes, data + at, std::min(n, sizeof bytes));
            length = std::min(n, sizeof bytes);
        }
        at += n;
        LobbyOutput out[2];
        const int answers = lobby.receive(bytes, length, from, now, out);
        for (int i = 0; i < answers; i++) {
            LobbyMessage back;
            if (!decodeLobbyMessage(out[i].bytes, out[i].size, back) || out[i].size > lobbyRequestBytes ||
                isLobbyRequest(back.kind)) {
                __builtin_trap();
            }
        }
        // A minute passes at one head byte (0x40), and the lobby sweeps as its server
        // does once a second (a sweep walks the whole table of codes).
        if (head == 0x40) {
            now.ms += 61000;
            lobby.sweep(now);
        } else {
            now.ms += head % 5;
        }
    }
    return 0;
}
