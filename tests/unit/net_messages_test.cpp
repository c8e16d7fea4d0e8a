// The network messages: each kind read back as written, and the ways a
// message can be broken or hostile, each dropped.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "net/net.h"

namespace {

// Builds valid messages as structs, encodes them to bytes and feeds those bytes to
// decodeNetMessage. The first test compares the decoded fields with what the builders set. The
// second starts from the same builders, damages one thing per row, either in the encoded bytes or
// in the struct before encoding, and expects a false return. The byte offsets used there depend on
// the encoder's field order, so a layout change means revisiting them.
std::vector<uint8_t> encoded(const NetMessage& m)
{
    uint8_t bytes[maxNetMessageBytes];
    const size_t n = encodeNetMessage(m, bytes, sizeof bytes);
    // Only the n bytes written are kept, so the vector's size is the message's exact length, which
    // the cut short and too long rows depend on.
    return std::vector<uint8_t>(bytes, bytes + n);
}

NetMessage hello()
{
    NetMessage m;
    m.kind = NetMessageKind::Hello;
    m.protocolVersion = netProtocolVersion;
    std::strcpy(m.gameVersion, "1.1");
    m.servesHash = 0x0123456789ABCDEFull;
    return m;
}

// Records, with a state hash (check), the final one (final) or none.
NetMessage inputs(int count, bool check, bool final = false)
{
    NetMessage m;
    m.kind = NetMessageKind::Inputs;
    m.firstFrame = 1000;
    m.ack = 998;
    m.lead = -3;
    m.count = static_cast<uint8_t>(count);
    // Keys stay in 0 to 31, the low five bits; 0x20, the next bit up, is refused in the second
    // test.
    for (int i = 0; i < count; i++) {
        m.keys[i] = static_cast<uint8_t>(i % 32);
    }
    m.hasCheck = check;
    m.final = final;
    // Set even when check is false, so the first test can see that an unflagged hash reads back as
    // zero.
    m.checkFrame = 960;
    m.checkHash = 0xFEDCBA9876543210ull;
    return m;
}

NetMessage startMessage()
{
    NetMessage m;
    m.kind = NetMessageKind::Start;
    m.start.mode = 2;
    m.start.seed = 77;
    m.start.calibrated = true;
    m.start.speedFactor = 0.5;
    m.start.ball.x = -50;
    m.start.ball.y = 50;
    m.start.players[0].x = -50;
    m.start.players[1].x = 50;
    m.start.players[1].score = 9;
    m.inputDelay = 2;
    return m;
}

TEST(NetMessages, EveryKindReadsBackAsWritten)
{
    NetMessage m;
    ASSERT_TRUE(decodeNetMessage(encoded(hello()).data(), encoded(hello()).size(), m));
    EXPECT_EQ(m.kind, NetMessageKind::Hello);
    EXPECT_STREQ(m.gameVersion, "1.1");
    EXPECT_EQ(m.servesHash, 0x0123456789ABCDEFull);

    struct Check {
        bool check, final;
    };
    // Final without a check is left out because the decoder refuses that pair.
    for (Check c : {Check{false, false}, Check{true, false}, Check{true, true}}) {
        for (int count : {0, 1, maxRecordsPerMessage}) {
            const std::vector<uint8_t> bytes = encoded(inputs(count, c.check, c.final));
            ASSERT_TRUE(decodeNetMessage(bytes.data(), bytes.size(), m)) << count;
            EXPECT_EQ(m.firstFrame, 1000u);
            EXPECT_EQ(m.ack, 998u);
            EXPECT_EQ(m.lead, -3);
            EXPECT_EQ(m.count, count);
            for (int i = 0; i < count; i++) {
                EXPECT_EQ(m.keys[i], i % 32);
            }
            EXPECT_EQ(m.hasCheck, c.check);
            EXPECT_EQ(m.final, c.final);
            EXPECT_EQ(m.checkFrame, c.check ? 960u : 0u);
            EXPECT_EQ(m.checkHash, c.check ? 0xFEDCBA9876543210ull : 0u);
        }
    }

    const std::vector<uint8_t> start = encoded(startMessage());
    ASSERT_TRUE(decodeNetMessage(start.data(), start.size(), m));
    EXPECT_EQ(m.start.seed, 77u);
    EXPECT_EQ(m.start.players[1].score, 9);
    EXPECT_EQ(m.start.ball.x, -50);
    EXPECT_EQ(m.inputDelay, 2);

    // Inputs of the most records fit well inside one message.
    EXPECT_LT(encoded(inputs(maxRecordsPerMessage, true)).size(), maxNetMessageBytes);
}

// Each row breaks a good message one way; every one must be dropped.
TEST(NetMessages, BrokenAndHostileMessagesAreDropped)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Takes the vector by value, so the good message stays intact for the next row; at() throws if
    // an offset falls outside it.
    auto with = [](std::vector<uint8_t> bytes, size_t at, uint8_t value) {
        bytes.at(at) = value;
        return bytes;
    };
    const std::vector<uint8_t> good = encoded(hello());
    cases.push_back({"empty", {}});
    cases.push_back({"unknown kind", with(good, 0, 99)});
    cases.push_back({"wrong magic", with(good, 1, 'X')});
    cases.push_back({"cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)});
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    cases.push_back({"a byte too many", longer});
    cases.push_back({"oversized", std::vector<uint8_t>(maxNetMessageBytes + 1, 1)});
    cases.push_back({"version text longer than allowed", with(good, 7, 200)});
    cases.push_back({"version text not printable", with(good, 8, 0x01)});

    // By offset: flags at 9, count at 10, lead at 11, keys at 12 to 15, check frame at 16 to 19,
    // hash at 20 to 27.
    const std::vector<uint8_t> records = encoded(inputs(4, true));
    // kind, first (4), ack (4), flags, count, lead, keys (4), check frame (4), check hash (8)
    cases.push_back({"record count beyond the limit", with(records, 10, maxRecordsPerMessage + 1)});
    cases.push_back({"record count beyond the bytes", with(records, 10, 5)});
    cases.push_back({"unknown key bits", with(records, 12, 0x20)});
    cases.push_back({"a final hash without a hash", with(records, 9, 2)});
    cases.push_back({"unknown flags", with(records, 9, 4)});
    // Byte 4 is the top byte of the first frame, so 1000 becomes 1000 + 2^31.
    cases.push_back({"frame number near wrapping", with(records, 4, 0x80)});
    cases.push_back({"hashed frame near wrapping", with(records, 19, 0x80)});
    const std::vector<uint8_t> plain = encoded(inputs(4, false));
    // Flag 1 promises a check frame and hash, 12 bytes that this 16-byte message doesn't have.
    cases.push_back({"a hash flagged and missing", with(plain, 9, 1)});

    NetMessage start = startMessage();
    start.start.mode = 1;
    cases.push_back({"a start of another mode", encoded(start)});
    start = startMessage();
    // NaN compares false with every number, so a check that only looks for values below or above a
    // limit would let it through.
    start.start.ball.vx = std::nan("");
    cases.push_back({"a start with a NaN", encoded(start)});
    start = startMessage();
    start.start.displayFrames = 1 << 30;
    cases.push_back({"a start with an endless point display", encoded(start)});
    start = startMessage();
    start.inputDelay = maxInputDelay + 1;
    cases.push_back({"an input delay beyond the limit", encoded(start)});

    NetMessage bye;
    bye.kind = NetMessageKind::Bye;
    cases.push_back({"a bye with an unknown reason", with(encoded(bye), 1, 7)});

    // EXPECT rather than ASSERT lets the remaining rows run after a failure. The empty row may
    // pass a null pointer with size 0.
    for (const Case& c : cases) {
        NetMessage m;
        EXPECT_FALSE(decodeNetMessage(c.bytes.data(), c.bytes.size(), m)) << c.what;
    }
}

} // namespace
