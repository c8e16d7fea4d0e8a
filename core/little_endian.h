// Values as little-endian bytes, for the replay files and the network
// messages: a writer onto any sink that takes bytes one by one, and a reader
// over a range of bytes that checks every length against what is left.
// A reader that runs out, or meets a value it can't take, turns ok off and
// reads zeros from then on; the caller looks at ok once, at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

template <class Sink>
struct LittleEndianWriter {
    Sink& sink;
    void u8(uint8_t v) { sink.put(v); }
    void u16(uint16_t v)
    {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void u32(uint32_t v)
    {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
    void u64(uint64_t v)
    {
        u32(uint32_t(v));
        u32(uint32_t(v >> 32));
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void f32(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    void f64(double v)
    {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        u64(bits);
    }
    void bytes(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; i++) {
            u8(b[i]);
        }
    }
};

// FNV-1a, 64 bits, over the exact bytes of each value.
struct HashSink {
    uint64_t value = 0xcbf29ce484222325ull;
    void put(uint8_t b)
    {
        value ^= b;
        value *= 0x100000001b3ull;
    }
};

// Bytes into an array of a known size; what would pass its end is counted
// but not written, so fits() tells afterwards whether all of it went in.
struct ArraySink {
    uint8_t* out;
    size_t capacity;
    size_t used = 0;
    void put(uint8_t b)
    {
        if (used < capacity) {
            out[used] = b;
        }
        used++;
    }
    bool fits() const { return used <= capacity; }
};

struct ByteReader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool ok = true;

    // Whether n more bytes are there; when not, the reading has failed.
    bool take(size_t n)
    {
        if (!ok || size - at < n) {
            ok = false;
            return false;
        }
        return true;
    }
    uint8_t u8()
    {
        if (!take(1)) {
            return 0;
        }
        return data[at++];
    }
    uint16_t u16()
    {
        const uint16_t lo = u8();
        return static_cast<uint16_t>(lo | (u8() << 8));
    }
    uint32_t u32()
    {
        const uint32_t lo = u16();
        return lo | (static_cast<uint32_t>(u16()) << 16);
    }
    uint64_t u64()
    {
        const uint64_t lo = u32();
        return lo | (static_cast<uint64_t>(u32()) << 32);
    }
    float f32()
    {
        const uint32_t bits = u32();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    double f64()
    {
        const uint64_t bits = u64();
        double v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    // A yes or no: 0 or 1 and nothing else.
    bool flag()
    {
        const uint8_t v = u8();
        if (v > 1) {
            ok = false;
        }
        return v == 1;
    }
    // Unsigned LEB128, at most 5 bytes for 32 bits.
    bool varint(uint32_t& v)
    {
        v = 0;
        for (int i = 0; i < 5; i++) {
            const uint8_t b = u8();
            if (!ok) {
                return false;
            }
            v |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) {
                return i < 4 || b <= 0x0F;
            }
        }
        return false;
    }
    // n bytes copied out, when they are there.
    bool copy(void* out, size_t n)
    {
        if (!take(n)) {
            return false;
        }
        std::memcpy(out, data + at, n);
        at += n;
        return true;
    }
};
