// The network session: the ENet line, the handshake, the input records
// of both sides and the comparison of state hashes.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <enet/enet.h>

#include "net/net.h"
#include "net/rendezvous.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double handshakeLimitMs = 5000; // to connect, and to agree once connected
constexpr double quietLimitMs = 5000;     // nothing heard: the other side is gone
constexpr double waitingShownMs = 500;    // a frame waiting this long shows "waiting"
constexpr double keepAliveMs = 25;        // input messages at least this often (a lost one is resent by then)
constexpr int eventsPerService = 256;     // bounds one service call
constexpr enet_uint32 lineGiveUpMs = 30000; // ENet drops a peer whose reliable message waited this long

// What the Bye's disconnect says (ENet's own give-up says 0).
constexpr enet_uint32 disconnectLeaving = 1;  // the player left or the session ended
constexpr enet_uint32 disconnectFinished = 2; // the match ended in step here

const char* const leftMessage = "The other player left the match";
const char* const outOfStepMessage = "The match went out of step";
const char* const quietMessage = "Nothing heard from the other player for 5 seconds";
const char* const lostMessage = "The connection to the other player was lost";
const char* const relayGoneMessage = "The relay carrying the match stopped: the line to the other player is gone";

// ENet allocates for every packet it sends and receives (the packet, its
// command, the acknowledgement). A match's packets are small, so they come
// from a pool of small blocks that is filled once and then reused: the
// steady state of a match asks the heap for nothing. Bigger blocks (the
// host's tables) come from the heap. ENet runs on one thread only.
constexpr size_t poolBlockBytes = 256;
constexpr size_t poolBlocks = 4096;
alignas(std::max_align_t) uint8_t poolArena[poolBlockBytes * poolBlocks];
size_t poolUsed = 0;        // blocks handed out at least once
void* poolFree = nullptr;   // the reusable blocks, linked through their first bytes

void* ENET_CALLBACK poolAllocate(size_t size)
{
    if (size <= poolBlockBytes) {
        if (poolFree != nullptr) {
            void* block = poolFree;
            std::memcpy(&poolFree, block, sizeof(void*));
            return block;
        }
        if (poolUsed < poolBlocks) {
            return poolArena + poolBlockBytes * poolUsed++;
        }
    }
    return std::malloc(size);
}

void ENET_CALLBACK poolRelease(void* memory)
{
    uint8_t* p = static_cast<uint8_t*>(memory);
    if (p >= poolArena && p < poolArena + sizeof poolArena) {
        std::memcpy(p, &poolFree, sizeof(void*));
        poolFree = p;
        return;
    }
    std::free(memory);
}

} // namespace

bool startNetwork()
{
    static const bool started = [] {
        ENetCallbacks callbacks{};
        callbacks.malloc = poolAllocate;
        callbacks.free = poolRelease;
        if (enet_initialize_with_callbacks(ENET_VERSION, &callbacks) != 0) {
            return false;
        }
        std::atexit(enet_deinitialize);
        return true;
    }();
    return started;
}

namespace {

std::string addressText(const ENetAddress& address)
{
    char ip[64] = "?";
    enet_address_get_host_ip(&address, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(address.port);
}

// The input delay for a line: none on a local network (the other side's
// record is in within the frame, a rollback is rare and a frame long), one
// frame on a longer line (one frame felt takes a frame off every rollback).
int delayForLine(double roundTripMs) { return roundTripMs < 10 ? 0 : 1; }

// The discovery query and answer: "KVNQ" u16 protocol; "KVNA" u16 protocol,
// u16 port, u8 length and the game version.
constexpr char queryMagic[4] = {'K', 'V', 'N', 'Q'};
constexpr char answerMagic[4] = {'K', 'V', 'N', 'A'};

// A query's sender address is easily forged, and the answer is twice the
// query's size: unchecked, a host would send to anyone as much as it is
// asked to. So a host answers one address at most a few times a second (a
// search asks four times), and all addresses together at most a few dozen
// times. Each is a bucket of answers that fills at its rate up to its size.
constexpr double answersPerAddress = 5; // a second, and at once
constexpr double answersPerHost = 20;
constexpr int trackedAddresses = 32;    // the addresses answered lately

struct AnswerBucket {
    const ENetHost* host = nullptr; // null: free
    uint32_t address = 0;           // network byte order; 0 for the host's own bucket
    double answers = 0;             // answers it may give now
    Clock::time_point filled;       // when answers was last brought up to date
};
AnswerBucket answerBuckets[trackedAddresses]; // ENet's thread only, as the pool

// Brings a bucket up to date: the answers it has gained since it was last
// looked at, up to its size.
void refill(AnswerBucket& bucket, double perSecond, Clock::time_point now)
{
    const double seconds = std::chrono::duration<double>(now - bucket.filled).count();
    bucket.answers = std::min(perSecond, bucket.answers + seconds * perSecond);
    bucket.filled = now;
}

// The bucket of an address asking the host (0: the host's own), made full
// when it is new, in a free place or that of the longest quiet one (never
// keep's).
AnswerBucket& answerBucket(const ENetHost* host, uint32_t address, double perSecond, Clock::time_point now,
                           const AnswerBucket* keep)
{
    AnswerBucket* place = nullptr;
    for (AnswerBucket& bucket : answerBuckets) {
        if (bucket.host == host && bucket.address == address) {
            return bucket;
        }
        if (&bucket != keep && (place == nullptr || (place->host != nullptr &&
                                                     (bucket.host == nullptr || bucket.filled < place->filled)))) {
            place = &bucket;
        }
    }
    *place = AnswerBucket{host, address, perSecond, now};
    return *place;
}

bool mayAnswer(const ENetHost* host, uint32_t address)
{
    const Clock::time_point now = Clock::now();
    AnswerBucket& all = answerBucket(host, 0, answersPerHost, now, nullptr);
    AnswerBucket& one = answerBucket(host, address, answersPerAddress, now, &all);
    refill(all, answersPerHost, now);
    refill(one, answersPerAddress, now);
    if (all.answers < 1 || one.answers < 1) {
        return false;
    }
    all.answers -= 1;
    one.answers -= 1;
    return true;
}

// ENet hands every datagram the host receives to this first: a search's
// query (its magic and this protocol's version, nothing else) is answered
// here while no one has joined, within the answers the sender may have;
// everything else goes on to ENet (which drops what is not its own).
int ENET_CALLBACK answerSearch(ENetHost* host, ENetEvent*)
{
    const uint8_t* data = host->receivedData;
    if (host->receivedDataLength != 6 || std::memcmp(data, queryMagic, 4) != 0) {
        return 0;
    }
    if ((data[4] | (data[5] << 8)) != netProtocolVersion || host->connectedPeers != 0 ||
        !mayAnswer(host, host->receivedAddress.host)) {
        return 1; // ours, but nothing to offer: dropped
    }
    uint8_t answer[4 + 2 + 2 + 1 + maxVersionText];
    std::memcpy(answer, answerMagic, 4);
    answer[4] = uint8_t(netProtocolVersion);
    answer[5] = uint8_t(netProtocolVersion >> 8);
    answer[6] = uint8_t(host->address.port);
    answer[7] = uint8_t(host->address.port >> 8);
    const size_t n = std::min(std::strlen(KALVORO_VERSION), maxVersionText);
    answer[8] = static_cast<uint8_t>(n);
    std::memcpy(answer + 9, KALVORO_VERSION, n);
    ENetBuffer buffer;
    buffer.data = answer;
    buffer.dataLength = 9 + n;
    enet_socket_send(host->socket, &host->receivedAddress, &buffer, 1);
    return 1;
}

// Checksums on every packet, and no packet (or pile of waiting packets)
// bigger than a match's messages: a peer cannot make ENet put together or
// hold megabytes for it.
void limitHost(ENetHost* host)
{
    host->checksum = enet_crc32;
    host->maximumPacketSize = maxNetMessageBytes;
    host->maximumWaitingData = 64 * 1024;
}

} // namespace

NetSession::NetSession() { startNetwork(); }

NetSession::~NetSession()
{
    if (enet != nullptr) {
        // What is still going out (a refusal, a Bye) gets its moment first.
        linger();
        if (peer != nullptr) {
            enet_peer_disconnect_now(peer, 0);
        }
        enet_host_destroy(enet);
    }
    // The session is over, however it ended: the host's router's mapping
    // goes with it, whoever else still holds the seal.
    if (seal != nullptr && seal->mapping != nullptr) {
        seal->mapping->letGo();
        seal->mapping.reset();
    }
}

double NetSession::millisecondsSince(Clock::time_point then) const
{
    return std::chrono::duration<double, std::milli>(Clock::now() - then).count();
}

bool NetSession::host(int port, std::string& error)
{
    ENetAddress address;
    address.host = ENET_HOST_ANY;
    address.port = static_cast<enet_uint16>(port);
    // Room for a third player, who is told the match is taken.
    enet = enet_host_create(&address, 4, 2, 0, 0);
    if (enet == nullptr) {
        error = "Can't host a match on port " + std::to_string(port) + ": the port is in use or not allowed";
        return false;
    }
    limitHost(enet);
    enet->intercept = answerSearch;
    isHost = true;
    localPort = port;
    servesHash = servesFileHash();
    phase = NetPhase::Listening;
    phaseBegan = Clock::now();
    return true;
}

bool NetSession::join(const std::string& address, int port, std::string& error)
{
    ENetAddress target;
    if (enet_address_set_host(&target, address.c_str()) != 0) {
        error = "Can't find the address " + address;
        return false;
    }
    target.port = static_cast<enet_uint16>(port);
    enet = enet_host_create(nullptr, 1, 2, 0, 0);
    if (enet == nullptr) {
        error = "Can't open a network socket";
        return false;
    }
    limitHost(enet);
    peer = enet_host_connect(enet, &target, 2, 0);
    if (peer == nullptr) {
        error = "Can't connect to " + address;
        return false;
    }
    isHost = false;
    peerAddress = addressText(target);
    servesHash = servesFileHash();
    phase = NetPhase::Connecting;
    phaseBegan = Clock::now();
    return true;
}

bool NetSession::takeLine(ENetHost* line, bool asHost, std::shared_ptr<MatchSeal> sealed, std::string& error)
{
    enet = line;
    seal = std::move(sealed);
    limitHost(enet);
    enet->intercept = rendezvousLineIntercept;
    isHost = asHost;
    servesHash = servesFileHash();
    phaseBegan = Clock::now();
    ENetAddress target;
    target.host = htonl(seal->peerIp);
    target.port = seal->peerPort;
    peerAddress = addressText(target);
    if (asHost) {
        localPort = enet->address.port;
        phase = NetPhase::Listening;
        return true;
    }
    peer = enet_host_connect(enet, &target, 2, 0);
    if (peer == nullptr) {
        error = "Can't connect to " + peerAddress;
        return false;
    }
    phase = NetPhase::Connecting;
    return true;
}

uint64_t NetSession::messagesDropped() const { return seal != nullptr ? seal->dropped : 0; }

void NetSession::service(int waitMs)
{
    if (enet == nullptr) {
        return;
    }
    ENetEvent event;
    int wait = std::max(0, waitMs);
    for (int i = 0; i < eventsPerService && enet_host_service(enet, &event, static_cast<enet_uint32>(wait)) > 0;
         i++) {
        wait = 0;
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            onConnect(event.peer);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            onReceive(event.peer, event.packet->data, event.packet->dataLength, event.channelID);
            enet_packet_destroy(event.packet);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            onDisconnect(event.peer, event.data);
            break;
        default:
            break;
        }
    }

    // The timers of the phases.
    if (phase == NetPhase::Connecting && millisecondsSince(phaseBegan) > handshakeLimitMs) {
        end("No answer from " + peerAddress);
    }
    if (phase == NetPhase::Handshake && millisecondsSince(phaseBegan) > handshakeLimitMs) {
        if (isHost && !helloReceived) {
            dropPeer(); // not a player of ours: wait for another
        } else {
            end("The other player's game did not finish the handshake");
        }
    }
    // After the end too: the final hash goes on going out until the other
    // side has it (it says so by leaving with "finished").
    if ((phase == NetPhase::Playing || phase == NetPhase::Finished) && millisecondsSince(lastSent) > keepAliveMs) {
        sendInputs();
    }
    if (seal != nullptr && seal->relay != nullptr && seal->relay->gone() && phase != NetPhase::Ended &&
        phase != NetPhase::Finished) {
        end(relayGoneMessage);
    }
    checkQuiet();
    if (enet != nullptr) {
        enet_host_flush(enet);
    }
}

void NetSession::checkQuiet()
{
    const bool listening = phase == NetPhase::Handshake || phase == NetPhase::Agreed || phase == NetPhase::Playing;
    if (listening && peer != nullptr && millisecondsSince(lastHeard) > quietLimitMs) {
        // Nobody there to tell: the line is let go at once.
        enet_peer_reset(peer);
        peer = nullptr;
        end(quietMessage);
    }
}

void NetSession::onConnect(ENetPeer* newPeer)
{
    if (phase == NetPhase::Ended || phase == NetPhase::Finished) {
        enet_peer_disconnect(newPeer, 0);
        return;
    }
    if (seal != nullptr && (ntohl(newPeer->address.host) != seal->peerIp || newPeer->address.port != seal->peerPort)) {
        // On a line set up by code, only the paired side's address.
        enet_peer_reset(newPeer);
        return;
    }
    if (isHost && peer != nullptr && newPeer != peer) {
        // A third player: told so, and never heard.
        NetMessage busy;
        busy.kind = NetMessageKind::Refuse;
        busy.refusal = Refusal::Busy;
        std::snprintf(busy.gameVersion, sizeof busy.gameVersion, "%s", gameVersion.c_str());
        uint8_t bytes[maxNetMessageBytes];
        const size_t n = encodeNetMessage(busy, bytes, sizeof bytes);
        enet_peer_send(newPeer, 0, enet_packet_create(bytes, n, ENET_PACKET_FLAG_RELIABLE));
        enet_peer_disconnect_later(newPeer, 0);
        return;
    }
    if (!isHost && newPeer != peer) {
        enet_peer_disconnect_now(newPeer, 0);
        return;
    }
    peer = newPeer;
    peerAddress = addressText(peer->address);
    // Nothing reliable goes out during a match, and ENet's own keep-alive
    // pings (reliable, and dropped with the peer when one goes unanswered
    // through a few losses in a row) are not sent: a lossy line that still
    // carries the records is never let go. Our own quiet timer finds a line
    // that carries nothing. The line's own give-up is left for the
    // handshake, the start and the Bye, long after ours.
    enet_peer_ping_interval(peer, lineGiveUpMs);
    enet_peer_timeout(peer, 1u << 20, lineGiveUpMs, lineGiveUpMs);
    // ENet would drop unreliable packets when it judges the line congested;
    // a match sends a few small ones a frame and needs every one it can get.
    enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, 0, 0);
    phase = NetPhase::Handshake;
    phaseBegan = lastHeard = Clock::now();
    helloReceived = false;
    pingsAnswered = 0;
    sendHello();
}

void NetSession::onDisconnect(ENetPeer* gone, uint32_t data)
{
    if (gone != peer) {
        return; // a refused third player, gone
    }
    peer = nullptr;
    if (phase == NetPhase::Connecting) {
        end("No answer from " + peerAddress);
    } else if (isHost && phase == NetPhase::Handshake && !helloReceived) {
        phase = NetPhase::Listening; // never was a player: wait for another
    } else if (phase == NetPhase::Playing && finishedHere && data == disconnectFinished) {
        // The other side had both final hashes and found them equal: ours
        // reached it, and its own (lost on the way) was the same.
        phase = NetPhase::Finished;
    } else if (phase != NetPhase::Finished) {
        end(data == 0 ? lostMessage : leftMessage);
    }
}

void NetSession::dropPeer()
{
    if (peer != nullptr) {
        enet_peer_disconnect_now(peer, disconnectLeaving);
        peer = nullptr;
    }
    phase = NetPhase::Listening;
}

void NetSession::onReceive(ENetPeer* from, const uint8_t* data, size_t size, uint8_t channel)
{
    if (from != peer || phase == NetPhase::Ended || phase == NetPhase::Finished) {
        return;
    }
    if (seal != nullptr && !seal->open(channel, data, size, data, size)) {
        return;
    }
    NetMessage message;
    if (!decodeNetMessage(data, size, message)) {
        return;
    }
    handle(message);
}

void NetSession::handle(const NetMessage& m)
{
    switch (m.kind) {
    case NetMessageKind::Hello:
        if (phase == NetPhase::Handshake && !helloReceived) {
            lastHeard = Clock::now();
            handleHello(m);
        }
        return;
    case NetMessageKind::Refuse:
        if (m.refusal == Refusal::Version) {
            end(std::string("The other player's game is version ") + m.gameVersion + "; this one is " +
                gameVersion);
        } else if (m.refusal == Refusal::Protocol) {
            end("The other player's game speaks another network protocol");
        } else if (m.refusal == Refusal::Serves) {
            end("The other player's serve recordings (serves.bri) differ from these");
        } else {
            end("A match is already being played there");
        }
        return;
    case NetMessageKind::Ping:
        if (!isHost && helloReceived) {
            lastHeard = Clock::now();
            NetMessage pong;
            pong.kind = NetMessageKind::Pong;
            pong.sequence = m.sequence;
            sendReliable(pong);
        }
        return;
    case NetMessageKind::Pong:
        if (isHost && phase == NetPhase::Handshake && helloReceived && m.sequence == pingsAnswered &&
            pingsAnswered < pingCount) {
            lastHeard = Clock::now();
            pingMs[pingsAnswered++] = millisecondsSince(pingSentAt);
            if (pingsAnswered < pingCount) {
                sendPing();
            } else {
                double sorted[pingCount];
                std::copy(pingMs, pingMs + pingCount, sorted);
                std::sort(sorted, sorted + pingCount);
                const double median = sorted[pingCount / 2];
                measuredRoundTripMs = static_cast<int>(std::lround(median));
                delay = delayForLine(median);
                phase = NetPhase::Agreed;
            }
        }
        return;
    case NetMessageKind::Start:
        if (!isHost && phase == NetPhase::Agreed && !haveStart) {
            lastHeard = Clock::now();
            start = m.start;
            delay = m.inputDelay;
            haveStart = true;
        }
        return;
    case NetMessageKind::Inputs:
        if (phase == NetPhase::Playing) {
            handleInputs(m);
        }
        return;
    case NetMessageKind::Bye:
        // Whatever this side is doing (waiting, paused, at its end): the
        // other side has gone.
        end(m.outOfStep ? outOfStepMessage : leftMessage);
        return;
    }
}

void NetSession::handleHello(const NetMessage& m)
{
    if (m.protocolVersion != protocolVersion) {
        refuse(Refusal::Protocol, "The other player's game speaks another network protocol");
        return;
    }
    if (gameVersion != m.gameVersion) {
        refuse(Refusal::Version,
               std::string("The other player's game is version ") + m.gameVersion + "; this one is " + gameVersion);
        return;
    }
    if (m.servesHash != servesHash) {
        refuse(Refusal::Serves, "The other player's serve recordings (serves.bri) differ from these");
        return;
    }
    helloReceived = true;
    if (isHost) {
        sendPing();
    } else {
        phase = NetPhase::Agreed; // the host measures, then sends the start
    }
}

void NetSession::handleInputs(const NetMessage& m)
{
    // An acknowledgement of records not yet made is a lie: the whole message goes.
    if (m.ack > records.made) {
        return;
    }
    // Only what moves the match on counts as heard: a record not had
    // before, or a hash not had before. A peer that sends only records far
    // ahead or long past keeps nothing alive.
    bool advanced = false;
    ackedByPeer = std::max(ackedByPeer, m.ack);
    const uint32_t first = m.firstFrame;
    if (first <= records.received) {
        const uint32_t last = first + m.count;
        for (uint32_t f = records.received; f < last && records.roomForOther(); f++) {
            records.addOther(m.keys[f - first]);
            advanced = true;
        }
        // The leads, from messages that fit the records (not from a gap).
        // Smoothed over about a quarter second of messages.
        // Both count records made less records received, so the line's
        // delay stands in both and cancels out in framesAhead().
        const double own = static_cast<double>(records.made) - static_cast<double>(records.received);
        const double theirs = m.lead;
        if (!leadsKnown) {
            ownLead = own;
            peerLead = theirs;
            leadsKnown = true;
        } else {
            ownLead += (own - ownLead) * 0.1;
            peerLead += (theirs - peerLead) * 0.1;
        }
    }
    if (m.hasCheck) {
        if (m.final) {
            if (!finalThere.set) {
                advanced = true;
                finalThere = FrameHash{m.checkFrame, m.checkHash, true};
                compareFinal();
            }
        } else {
            advanced = handleCheck(m.checkFrame, m.checkHash) || advanced;
        }
    }
    if (advanced) {
        lastHeard = Clock::now();
    }
}

bool NetSession::handleCheck(uint32_t frame, uint64_t hash)
{
    // Only hashes of frames near ours: the two confirmed matches are at
    // most a few frames apart.
    const int64_t distance = static_cast<int64_t>(frame) - static_cast<int64_t>(records.confirmed);
    if (frame == 0 || frame % hashEveryFrames != 0 || distance > int64_t(hashEveryFrames) * 4 ||
        distance < -int64_t(hashEveryFrames) * 4) {
        return false;
    }
    FrameHash& theirs = peerHashes[(frame / hashEveryFrames) % hashSlots];
    if (theirs.set && theirs.frame == frame) {
        return false; // had already
    }
    theirs = FrameHash{frame, hash, true};
    const FrameHash& ours = ownHashes[(frame / hashEveryFrames) % hashSlots];
    if (ours.set && ours.frame == frame && ours.hash != hash) {
        end(outOfStepMessage);
    }
    return true;
}

void NetSession::sendCheck(uint32_t frame, uint64_t stateHash)
{
    if (phase != NetPhase::Playing || finishedHere) {
        return;
    }
    FrameHash& ours = ownHashes[(frame / hashEveryFrames) % hashSlots];
    ours = FrameHash{frame, stateHash, true};
    latestCheck = ours;
    const FrameHash& theirs = peerHashes[(frame / hashEveryFrames) % hashSlots];
    if (theirs.set && theirs.frame == frame && theirs.hash != stateHash) {
        end(outOfStepMessage);
    }
}

void NetSession::finish(uint32_t frame, uint64_t finalHash)
{
    if (phase != NetPhase::Playing || finishedHere) {
        return;
    }
    finishedHere = true;
    finalHere = FrameHash{frame, finalHash, true};
    sendInputs();
    compareFinal();
}

void NetSession::compareFinal()
{
    if (!finalHere.set || !finalThere.set) {
        return;
    }
    if (finalHere.frame == finalThere.frame && finalHere.hash == finalThere.hash) {
        phase = NetPhase::Finished;
    } else {
        end(outOfStepMessage);
    }
}

void NetSession::setWaiting(bool waiting)
{
    if (waiting && !waitingForPeer) {
        waitBegan = Clock::now();
    }
    waitingForPeer = waiting;
}

void NetSession::sendHello()
{
    NetMessage hello;
    hello.kind = NetMessageKind::Hello;
    hello.protocolVersion = protocolVersion;
    std::snprintf(hello.gameVersion, sizeof hello.gameVersion, "%s", gameVersion.c_str());
    hello.servesHash = servesHash;
    sendReliable(hello);
}

void NetSession::sendPing()
{
    NetMessage ping;
    ping.kind = NetMessageKind::Ping;
    ping.sequence = pingsAnswered;
    pingSentAt = Clock::now();
    sendReliable(ping);
}

void NetSession::sendReliable(const NetMessage& message)
{
    if (peer == nullptr) {
        return;
    }
    uint8_t bytes[maxNetMessageBytes];
    const size_t n = encodeNetMessage(message, bytes, sizeof bytes);
    if (n > 0) {
        sendOn(0, bytes, n, ENET_PACKET_FLAG_RELIABLE);
    }
}

void NetSession::sendOn(uint8_t channel, const uint8_t* bytes, size_t size, uint32_t flags)
{
    uint8_t sealed[maxNetMessageBytes];
    if (seal != nullptr) {
        size = seal->seal(channel, bytes, size, sealed, sizeof sealed);
        bytes = sealed;
        if (size == 0) {
            return;
        }
    }
    enet_peer_send(peer, channel, enet_packet_create(bytes, size, flags));
}

void NetSession::sendInputs()
{
    if (peer == nullptr) {
        return;
    }
    NetMessage m;
    m.kind = NetMessageKind::Inputs;
    const uint32_t made = records.made;
    const uint32_t oldest = made > uint32_t(maxRecordsPerMessage) ? made - maxRecordsPerMessage : 0;
    m.firstFrame = std::max(ackedByPeer, oldest);
    m.ack = records.received;
    m.count = static_cast<uint8_t>(made - m.firstFrame);
    for (uint32_t i = 0; i < m.count; i++) {
        m.keys[i] = records.own[(m.firstFrame + i) % NetRecords::ring];
    }
    const int64_t lead = static_cast<int64_t>(made) - static_cast<int64_t>(records.received);
    m.lead = static_cast<int8_t>(std::clamp<int64_t>(lead, -128, 127));
    const FrameHash& check = finishedHere ? finalHere : latestCheck;
    if (check.set) {
        m.hasCheck = true;
        m.final = finishedHere;
        m.checkFrame = check.frame;
        m.checkHash = check.hash;
    }
    uint8_t bytes[maxNetMessageBytes];
    const size_t n = encodeNetMessage(m, bytes, sizeof bytes);
    if (n > 0) {
        // Unreliable and sequenced: a late message older than one already
        // in is dropped by the line, which loses nothing.
        sendOn(1, bytes, n, 0);
    }
    lastSent = Clock::now();
}

void NetSession::end(const std::string& message)
{
    if (phase == NetPhase::Ended) {
        return;
    }
    const bool outOfStep = message == outOfStepMessage;
    phase = NetPhase::Ended;
    endMessage = message;
    if (peer != nullptr) {
        NetMessage bye;
        bye.kind = NetMessageKind::Bye;
        bye.outOfStep = outOfStep;
        sendReliable(bye);
        enet_peer_disconnect_later(peer, disconnectLeaving);
        enet_host_flush(enet);
    }
}

void NetSession::refuse(Refusal refusal, const std::string& message)
{
    NetMessage m;
    m.kind = NetMessageKind::Refuse;
    m.refusal = refusal;
    std::snprintf(m.gameVersion, sizeof m.gameVersion, "%s", gameVersion.c_str());
    sendReliable(m);
    if (peer != nullptr) {
        enet_peer_disconnect_later(peer, disconnectLeaving);
        enet_host_flush(enet);
    }
    phase = NetPhase::Ended;
    endMessage = message;
}

void NetSession::leave()
{
    if (enet == nullptr) {
        return;
    }
    if (phase != NetPhase::Ended && phase != NetPhase::Finished) {
        end("You left the match");
    }
    linger();
}

void NetSession::linger()
{
    // A moment for the Bye and the disconnect to go out and be acknowledged.
    // A match finished in step says so: the other side may still lack our
    // final hash, and learns from this that it was the same as its own.
    if (peer != nullptr && peer->state == ENET_PEER_STATE_CONNECTED) {
        enet_peer_disconnect_later(peer, phase == NetPhase::Finished ? disconnectFinished : disconnectLeaving);
    }
    const Clock::time_point began = Clock::now();
    ENetEvent event;
    while (peer != nullptr && millisecondsSince(began) < 300) {
        if (enet_host_service(enet, &event, 10) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_packet_destroy(event.packet);
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT && event.peer == peer) {
                peer = nullptr;
            }
        }
    }
}

// ---- the start ----

void NetSession::sendStart(const MatchStart& matchStart)
{
    if (!isHost || phase != NetPhase::Agreed) {
        return;
    }
    NetMessage m;
    m.kind = NetMessageKind::Start;
    m.start = matchStart;
    m.inputDelay = static_cast<uint8_t>(delay);
    sendReliable(m);
    start = matchStart;
    acceptStart();
}

void NetSession::acceptStart()
{
    records.begin(isHost, delay);
    ackedByPeer = 0;
    pendingPresses = 0;
    leadsKnown = false;
    ownLead = peerLead = 0;
    lastHeard = lastSent = Clock::now();
    phase = NetPhase::Playing;
}

void NetSession::refuseStart(Refusal refusal, const std::string& message) { refuse(refusal, message); }

// ---- the records ----

void NetSession::addPresses(uint8_t sideKeys)
{
    pendingPresses = static_cast<uint8_t>(pendingPresses | (sideKeys & (SidePause | SideSlowMotion)));
}

bool NetSession::makeRecord(uint8_t sideKeys)
{
    addPresses(sideKeys);
    if (phase != NetPhase::Playing || finishedHere || !records.roomForOwn()) {
        return false;
    }
    records.addOwn(static_cast<uint8_t>(((sideKeys & sideMovement) | pendingPresses) & allSideKeys));
    pendingPresses = 0;
    sendInputs();
    enet_host_flush(enet); // on its way now, not at the next pass
    return true;
}

double NetSession::framesAhead() const
{
    return leadsKnown ? (ownLead - peerLead) / 2 : 0;
}

NetStatus NetSession::status() const
{
    NetStatus s;
    s.waiting = phase == NetPhase::Playing && waitingForPeer && millisecondsSince(waitBegan) > waitingShownMs;
    s.inputDelay = delay;
    s.roundTripMs = measuredRoundTripMs;
    return s;
}

uint64_t NetSession::bytesSent() const { return enet != nullptr ? enet->totalSentData : 0; }
uint64_t NetSession::bytesReceived() const { return enet != nullptr ? enet->totalReceivedData : 0; }
uint64_t NetSession::packetsSent() const { return enet != nullptr ? enet->totalSentPackets : 0; }
