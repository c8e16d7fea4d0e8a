// SHA-1, HMAC-SHA1 and base64 for the relay's credentials. SHA-1 is what the
// TURN REST scheme and TURN's own message integrity use; nothing here relies
// on it for more than they do.
#include "lobby/turn_credentials.h"

#include <cstring>

namespace {

// n must be from 1 to 31: at 0 the right shift would be by 32, which is undefined.
uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Good for one digest: add the message in pieces of any size, then call finish once. The padding
// changes the state, so a new message needs a new object.
struct Sha1 {
    uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    uint8_t block[64] = {};
    size_t used = 0;
    uint64_t total = 0;

    void compress()
    {
        uint32_t w[80];
        for (int i = 0; i < 16; i++) {
            w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
                   block[4 * i + 3];
        }
        // Each word depends on those 3 to 16 places before it, so they have to be filled in order.
        for (int i = 16; i < 80; i++) {
            w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; i++) {
            uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999u;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1u;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDCu;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6u;
            }
            const uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        // The block's result is added to the state from before it, wrapping at 32 bits, which
        // chains each block to the ones before.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    // Between calls used is from 0 to 63, as a full block is compressed at once.
    void add(const uint8_t* data, size_t size)
    {
        for (size_t i = 0; i < size; i++) {
            block[used++] = data[i];
            if (used == 64) {
                compress();
                used = 0;
            }
        }
        total += size;
    }
    void finish(uint8_t out[20])
    {
        // Taken before the padding, because add counts the padding bytes in total too.
        const uint64_t bits = total * 8;
        const uint8_t one = 0x80;
        add(&one, 1);
        const uint8_t zero = 0;
        // Leaves 8 bytes for the length. A 3-byte message gets 52 zeros; one of 60 bytes has no
        // room left, so 3 zeros fill its block and 56 start another.
        while (used != 56) {
            add(&zero, 1);
        }
        for (int i = 7; i >= 0; i--) {
            const uint8_t b = uint8_t(bits >> (8 * i));
            // The eighth of these bytes fills the block and compresses it, so h is final when it
            // is copied out.
            add(&b, 1);
        }
        for (int i = 0; i < 5; i++) {
            out[4 * i] = uint8_t(h[i] >> 24);
            out[4 * i + 1] = uint8_t(h[i] >> 16);
            out[4 * i + 2] = uint8_t(h[i] >> 8);
            out[4 * i + 3] = uint8_t(h[i]);
        }
    }
};

} // namespace

void hmacSha1(const uint8_t* key, size_t keySize, const uint8_t* data, size_t size, uint8_t out[20])
{
    uint8_t k[64] = {};
    // A key of exactly 64 bytes is used as it is. A longer one becomes its 20-byte hash, and the
    // zeros already in k fill the rest.
    if (keySize > 64) {
        Sha1 s;
        s.add(key, keySize);
        s.finish(k);
    } else if (keySize > 0) {
        std::memcpy(k, key, keySize);
    }
    uint8_t pad[64];
    for (int i = 0; i < 64; i++) {
        pad[i] = k[i] ^ 0x36;
    }
    Sha1 inner;
    inner.add(pad, 64);
    inner.add(data, size);
    uint8_t innerHash[20];
    inner.finish(innerHash);
    for (int i = 0; i < 64; i++) {
        pad[i] = k[i] ^ 0x5C;
    }
    Sha1 outer;
    outer.add(pad, 64);
    outer.add(innerHash, 20);
    outer.finish(out);
}

// Three bytes become four letters, with "=" for those missing at the end: the single byte "M"
// gives "TQ==", and a 20-byte MAC gives 28 characters ending in one "=".
std::string base64(const uint8_t* data, size_t size)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < size; i += 3) {
        const uint32_t v = uint32_t(data[i]) << 16 | (i + 1 < size ? uint32_t(data[i + 1]) << 8 : 0) |
                           (i + 2 < size ? data[i + 2] : 0);
        text += letters[(v >> 18) & 63];
        text += letters[(v >> 12) & 63];
        text += i + 1 < size ? letters[(v >> 6) & 63] : '=';
        text += i + 2 < size ? letters[v & 63] : '=';
    }
    return text;
}

std::string turnUsername(uint32_t expiry, const std::string& label) { return std::to_string(expiry) + ":" + label; }

// The MAC covers the username's exact bytes, so the password fits only that string, expiry and
// label included.
std::string turnPassword(const std::string& secret, const std::string& username)
{
    uint8_t mac[20];
    hmacSha1(reinterpret_cast<const uint8_t*>(secret.data()), secret.size(),
             reinterpret_cast<const uint8_t*>(username.data()), username.size(), mac);
    return base64(mac, sizeof mac);
}
