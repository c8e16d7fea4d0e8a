// The host's router's port mapping (UPnP IGD and NAT-PMP), asked for while
// a code waits and let go when the line is no longer played.
#include "net/rendezvous.h"

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <natpmp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

constexpr char mappingDescription[] = "Kalvoro";
constexpr unsigned char ssdpTtl = 2; // SSDP's search stays on the home network

double msSince(Clock::time_point then)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - then).count();
}

uint32_t ipFromText(const char* text)
{
    in_addr a{};
    return inet_pton(AF_INET, text, &a) == 1 ? ntohl(a.s_addr) : 0;
}

// Whether the router's entry for the external port forwards to this
// computer's port: a mapping another host holds is not ours, whatever the
// router said to the request.
bool mappingIsOurs(const UPNPUrls& urls, const IGDdatas& data, const char* externalPort, const char* lanAddress,
                   uint16_t port)
{
    char client[40] = {}, internalPort[6] = {}, description[80] = {}, enabled[4] = {}, lease[16] = {};
    if (UPNP_GetSpecificPortMappingEntry(urls.controlURL, data.first.servicetype, externalPort, "UDP", nullptr,
                                         client, internalPort, description, enabled, lease) != UPNPCOMMAND_SUCCESS) {
        return false;
    }
    return std::strcmp(client, lanAddress) == 0 && std::atoi(internalPort) == port;
}

// ---- UPnP IGD, on the mapping's own thread ----

struct UpnpFound {
    bool mapped = false;
    LobbyAddress publicAddress;
    std::string externalPort;
};

// Maps the port for an hour on a connected IGD: first the same port
// outside, then (another computer holds that one) any the router picks.
// The router's entry is read back, so that only a mapping to this
// computer's port counts.
UpnpFound mapByUpnp(const UPNPUrls& urls, const IGDdatas& data, const char* lanAddress, uint16_t port)
{
    UpnpFound found;
    char external[40] = {};
    if (UPNP_GetExternalIPAddress(urls.controlURL, data.first.servicetype, external) != UPNPCOMMAND_SUCCESS) {
        return found;
    }
    found.publicAddress.ip = ipFromText(external);
    if (found.publicAddress.ip == 0) {
        return found; // no public address: not connected after all
    }
    const std::string portText = std::to_string(port);
    const std::string lease = std::to_string(PortMapping::leaseSeconds);
    char externalPort[6] = {};
    std::snprintf(externalPort, sizeof externalPort, "%s", portText.c_str());
    int r = UPNP_AddPortMapping(urls.controlURL, data.first.servicetype, externalPort, portText.c_str(), lanAddress,
                                mappingDescription, "UDP", nullptr, lease.c_str());
    if (r != UPNPCOMMAND_SUCCESS) {
        // 718 ConflictInMappingEntry and the like: the router picks a port
        // (IGD 2; a first-version IGD refuses the call, and there is no mapping).
        char reserved[6] = {};
        r = UPNP_AddAnyPortMapping(urls.controlURL, data.first.servicetype, externalPort, portText.c_str(),
                                   lanAddress, mappingDescription, "UDP", nullptr, lease.c_str(), reserved);
        if (r != UPNPCOMMAND_SUCCESS || std::atoi(reserved) <= 0) {
            return found;
        }
        std::snprintf(externalPort, sizeof externalPort, "%s", reserved);
    }
    if (!mappingIsOurs(urls, data, externalPort, lanAddress, port)) {
        return found;
    }
    found.publicAddress.port = static_cast<uint16_t>(std::atoi(externalPort));
    found.externalPort = externalPort;
    found.mapped = true;
    return found;
}

} // namespace

// ---- the router's mapping ----

// UPnP's side, on the mapping's own thread: the router found, checked and
// asked; what it gave handed over under the lock, unless the mapping was let
// go meanwhile (then removed at once).
void PortMapping::askUpnp(UpnpAsk& ask, uint16_t port, int searchMs)
{
    // Searched for as an IGD only (a second IGD answers as a first one too):
    // miniupnpc's own list of four types waits four times as long where
    // nothing answers, as most homes' routers don't.
    const char* const types[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1", nullptr};
    int error = 0;
    UPNPDev* devices =
        upnpDiscoverDevices(types, searchMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, ssdpTtl, &error, 0);
    UPNPUrls urls{};
    IGDdatas data{};
    char lanAddress[40] = {};
    // 1: a valid IGD, connected; the others (not connected, not an
    // IGD) give no mapping that leads anywhere.
#if MINIUPNPC_API_VERSION >= 18
    // (and 1 only where the gateway's own address is a public one)
    const int igd =
        devices != nullptr ? UPNP_GetValidIGD(devices, &urls, &data, lanAddress, sizeof lanAddress, nullptr, 0) : 0;
#else
    const int igd = devices != nullptr ? UPNP_GetValidIGD(devices, &urls, &data, lanAddress, sizeof lanAddress) : 0;
#endif
    freeUPNPDevlist(devices);
    UpnpFound found;
    bool abandoned = false;
    {
        std::lock_guard<std::mutex> hold(ask.lock);
        abandoned = ask.abandoned;
    }
    if (igd == 1 && !abandoned) {
        found = mapByUpnp(urls, data, lanAddress, port);
    }
    {
        std::lock_guard<std::mutex> hold(ask.lock);
        abandoned = ask.abandoned;
        if (found.mapped && !abandoned) {
            ask.mapped = true;
            ask.publicAddress = found.publicAddress;
            ask.controlUrl = urls.controlURL;
            ask.serviceType = data.first.servicetype;
            ask.externalPort = found.externalPort;
        }
    }
    if (found.mapped && abandoned) {
        // Let go while it was being made: removed at once.
        UPNP_DeletePortMapping(urls.controlURL, data.first.servicetype, found.externalPort.c_str(), "UDP", nullptr);
    }
    if (igd != 0) {
        FreeUPNPUrls(&urls);
    }
    ask.finished = true;
}

PortMapping::~PortMapping()
{
    letGo();
    if (upnpThread.joinable()) {
        upnpThread.join();
    }
    if (opened) {
        closenatpmp(&natpmp);
    }
}

void PortMapping::begin(uint16_t port, int limitMs)
{
    privatePort = port;
    began = Clock::now();
    // UPnP: its search is given half the time, the calls after it on the
    // home network take milliseconds. miniupnpc waits a second at least
    // (the shortest wait an SSDP search may ask of a device), even when the
    // router answers at once; the search is over then whatever answered.
    const int searchMs = std::clamp(limitMs / 2, 1000, 5000);
    upnpThread = std::thread([this, port, searchMs] { askUpnp(upnp, port, searchMs); });

    // NAT-PMP: the public address first, then the mapping.
    if (initnatpmp(&natpmp, 0, 0) != 0) {
        natpmpDone = true; // no default route's router to ask
        return;
    }
    opened = true;
    askingAddress = true;
    if (sendpublicaddressrequest(&natpmp) < 0) {
        natpmpDone = true;
    }
}

void PortMapping::stepNatPmp()
{
    natpmpresp_t answer;
    const int r = readnatpmpresponseorretry(&natpmp, &answer);
    if (r == NATPMP_TRYAGAIN) {
        return;
    }
    if (r < 0) {
        natpmpDone = true; // refused, or no NAT-PMP there
        return;
    }
    if (askingAddress) {
        natpmpAddress.ip = ntohl(answer.pnu.publicaddress.addr.s_addr);
        askingAddress = false;
        natpmpAsked = true;
        if (sendnewportmappingrequest(&natpmp, NATPMP_PROTOCOL_UDP, privatePort, privatePort, leaseSeconds) < 0) {
            natpmpDone = true;
        }
        return;
    }
    natpmpAddress.port = answer.pnu.newportmapping.mappedpublicport;
    natpmpMapped = natpmpAddress.ip != 0 && natpmpAddress.port != 0 &&
                   answer.pnu.newportmapping.privateport == privatePort &&
                   answer.pnu.newportmapping.lifetime > 0;
    natpmpDone = true;
}

void PortMapping::takeUpnp()
{
    upnpTaken = true;
    std::lock_guard<std::mutex> hold(upnp.lock);
    if (upnp.mapped && !mapped) {
        mapped = true;
        by = MappingProtocol::Upnp;
        publicAddress = upnp.publicAddress;
    }
}

bool PortMapping::step(int limitMs)
{
    if (done) {
        return true;
    }
    if (!natpmpDone && opened) {
        stepNatPmp();
        if (natpmpMapped) {
            mapped = true;
            by = MappingProtocol::NatPmp;
            publicAddress = natpmpAddress;
        }
    }
    if (!mapped && !upnpTaken && upnp.finished) {
        takeUpnp();
    }
    // Done with the first mapping, once both have answered without one, or
    // at the limit. UPnP may still map after that: it is kept (and removed
    // with the rest) but not told.
    done = mapped || (natpmpDone && upnpTaken) || msSince(began) > limitMs;
    return done;
}

void PortMapping::letGo()
{
    if (letGone) {
        return;
    }
    letGone = true;
    if (opened && natpmpAsked) {
        // Lifetime 0 removes the mapping. No answer is waited for.
        sendnewportmappingrequest(&natpmp, NATPMP_PROTOCOL_UDP, privatePort, 0, 0);
    }
    if (!upnpThread.joinable()) {
        return;
    }
    bool remove = false;
    {
        std::lock_guard<std::mutex> hold(upnp.lock);
        upnp.abandoned = true;
        remove = upnp.mapped;
        upnp.mapped = false;
    }
    if (!remove) {
        return; // none made, or the thread removes one it makes from now on
    }
    // Removed on the thread too: the caller does not wait for the router
    // (the destructor does).
    upnpThread.join();
    upnpThread = std::thread([control = upnp.controlUrl, service = upnp.serviceType, port = upnp.externalPort] {
        UPNP_DeletePortMapping(control.c_str(), service.c_str(), port.c_str(), "UDP", nullptr);
    });
}
