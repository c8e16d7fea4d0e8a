// Feeds arbitrary bytes to the network message reader, as a packet from the
// line would arrive. A message it accepts must write back to the same bytes
// (so nothing was read that the message does not say), and its values must
// be in the ranges the session relies on.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NetMessage message;
    if (!decodeNetMessage(data, size, message)) {
        return 0;
    }
    if (message.count > maxRecordsPerMessage || message.gameVersion[maxVersionText] != 0) {
        __builtin_trap();
    }
    if (message.kind == NetMessageKind::Start &&
        (message.start.mode != 2 || message.inputDelay > maxInputDelay)) {
        __builtin_trap();
    }
    uint8_t again[maxNetMessageBytes];
    const size_t n = encodeNetMessage(message, again, sizeof again);
    // Every field is kept exactly (NaN is refused), so the bytes come back.
    if (n != size || std::memcmp(again, data, size) != 0) {
        __builtin_trap();
    }
    return 0;
}
