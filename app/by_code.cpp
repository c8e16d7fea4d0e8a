// A network match by code: the rendezvous through the lobby before the
// session, with the waiting screen's lines on the way.
#include <cstdio>

#include "app/app.h"
#include "net/net.h"
#include "net/rendezvous.h"

bool openByCode(NetSession& session, NetworkStart& start,
                const std::function<bool(const std::vector<std::string>&)>& pass, std::string& error)
{
    Rendezvous rendezvous;
    const bool opened = start.host ? rendezvous.host(start.lobby, error) : rendezvous.join(start.lobby, start.code, error);
    if (!opened) {
        return false;
    }
    bool told = false;
    for (long passes = 0; passes < 100000000L; passes++) {
        rendezvous.service(16);
        if (rendezvous.phase == RendezvousPhase::Failed) {
            error = rendezvous.failure;
            return false;
        }
        if (rendezvous.phase == RendezvousPhase::Through) {
            break;
        }
        std::vector<std::string> lines;
        if (rendezvous.phase == RendezvousPhase::Waiting) {
            if (!told) {
                // For the host started from a command line: the one line to read out.
                std::printf("code: %s\n", rendezvous.code.c_str());
                std::fflush(stdout);
                told = true;
            }
            lines = {"Your match's code:", rendezvous.code, "Give it to your friend: waiting for them to join",
                     "Esc: back to the menu"};
        } else if (rendezvous.phase == RendezvousPhase::Punching) {
            lines = {"Paired by code " + rendezvous.code, "Finding a way through to the other player",
                     "Esc: back to the menu"};
        } else {
            lines = {start.host ? "Asking the lobby at " + start.lobby + " for a code"
                                : "Asking the lobby at " + start.lobby + " for the code " + rendezvous.code,
                     "Esc: back to the menu"};
        }
        if (!pass(lines)) {
            rendezvous.cancel();
            error.clear();
            return false;
        }
    }
    start.code = rendezvous.code;
    start.path = netPathText(rendezvous.path);
    std::printf("path: %s\n", start.path.c_str());
    std::fflush(stdout);
    return rendezvous.handOver(session, error);
}
