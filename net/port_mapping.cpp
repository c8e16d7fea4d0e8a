// The host's router's port mapping (NAT-PMP), asked for while a code waits
// and let go when the line is no longer played.
#include "net/rendezvous.h"

#include <arpa/inet.h>
#include <natpmp.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point then)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - then).count();
}

} // namespace

// ---- the router's mapping ----

PortMapping::~PortMapping()
{
    if (opened) {
        if (mapped) {
            // Let go: a mapping of lifetime 0 is removed. No answer is waited for.
            sendnewportmappingrequest(&natpmp, NATPMP_PROTOCOL_UDP, privatePort, 0, 0);
        }
        closenatpmp(&natpmp);
    }
}

bool PortMapping::begin(uint16_t port)
{
    privatePort = port;
    if (initnatpmp(&natpmp, 0, 0) != 0) {
        done = true;
        return false;
    }
    opened = true;
    began = Clock::now();
    askingAddress = true;
    if (sendpublicaddressrequest(&natpmp) < 0) {
        done = true;
        return false;
    }
    return true;
}

bool PortMapping::step(int limitMs)
{
    if (done) {
        return true;
    }
    if (msSince(began) > limitMs) {
        done = true; // no router that maps: the other ways
        return true;
    }
    natpmpresp_t answer;
    const int r = readnatpmpresponseorretry(&natpmp, &answer);
    if (r == NATPMP_TRYAGAIN) {
        return false;
    }
    if (r < 0) {
        done = true;
        return true;
    }
    if (askingAddress) {
        publicAddress.ip = ntohl(answer.pnu.publicaddress.addr.s_addr);
        askingAddress = false;
        if (sendnewportmappingrequest(&natpmp, NATPMP_PROTOCOL_UDP, privatePort, privatePort, 3600) < 0) {
            done = true;
            return true;
        }
        return false;
    }
    publicAddress.port = answer.pnu.newportmapping.mappedpublicport;
    mapped = publicAddress.ip != 0 && publicAddress.port != 0;
    done = true;
    return true;
}
