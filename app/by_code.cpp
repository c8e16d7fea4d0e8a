// A network match by code: the rendezvous through the lobby before the
// session, with the waiting page's lines on the way; the field a code is
// typed into.
#include <cstdio>

#include "app/app.h"
#include "net/net.h"
#include "net/rendezvous.h"

// Connects two players through a lobby by match code and words the pages they see meanwhile.
// openByCode drives one Rendezvous in a loop: each pass services it, reads its phase and hands
// matching lines to the caller's pass, until the phase is Through and handOver sets up the
// session. A failure or a player giving up returns earlier, with the session not yet touched.
// start carries values both ways: lobby and the joiner's code go in, code and path come out.
// typeCodeCharacter builds a code beforehand, one character at a time.
std::vector<std::string> codePageLines(const NetworkStart& start, const std::vector<std::string>& said)
{
    // The code must stay at index 1, the line codePageLarge enlarges.
    std::vector<std::string> lines = {start.host ? "Your match's code" : "Joining by code", start.code};
    lines.insert(lines.end(), said.begin(), said.end());
    lines.push_back("Esc: cancel");
    return lines;
}

std::vector<std::string> noLobbyLines(const std::string& heading)
{
    return {heading, "No lobby is set: put lobby = HOST[:PORT] in settings.ini",
            "A lobby pairs two games by a match code; the README says how to run one", "Esc: back"};
}

bool typeCodeCharacter(std::string& field, char c, std::string& why)
{
    why.clear();
    const size_t length = size_t(lobbyPartLength + secretPartLength) + 1; // and the dash
    // Tested before the length, so a space after a complete code is dropped without a message.
    if (c == ' ') {
        return false;
    }
    if (field.size() >= length) {
        why = "A code has " + std::to_string(length - 1) + " characters, such as KQ7-M2ZP";
        return false;
    }
    const size_t dashAt = size_t(lobbyPartLength);
    if (c == '-') {
        if (field.size() != dashAt) {
            why = "The dash goes after the first " + std::to_string(lobbyPartLength) + " characters, as in KQ7-M2ZP";
            return false;
        }
        field += '-';
        return true;
    }
    const int value = codeCharacterValue(c);
    // Refused before the dash is put in below, so a bad character leaves the field as it was.
    if (value < 0) {
        const bool readAlike = c == '0' || c == 'o' || c == 'O' || c == '1' || c == 'i' || c == 'I';
        why = readAlike ? std::string("Codes have no 0, O, 1 or I: they read alike")
                        : std::string("A code has no \"") + c + "\": only letters and digits";
        return false;
    }
    // With a first part of three, typing M after "KQ7" gives "KQ7-M", the same as typing the dash
    // first.
    if (field.size() == dashAt) {
        field += '-';
    }
    field += codeAlphabet[value];
    return true;
}

bool openByCode(NetSession& session, NetworkStart& start,
                const std::function<bool(const std::vector<std::string>&, int)>& pass, std::string& error)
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
        int large = codePageLarge;
        start.code = rendezvous.code;
        if (rendezvous.phase == RendezvousPhase::Waiting) {
            // Waiting lasts many passes, but the code is printed only on the first.
            if (!told) {
                // For the host started from a command line: the one line to read out.
                std::printf("code: %s\n", rendezvous.code.c_str());
                // Piped output is buffered, so without the flush a reader could wait long for the
                // code.
                std::fflush(stdout);
                told = true;
            }
            lines = codePageLines(start, {"Give it to your friend: waiting for them to join"});
        } else if (rendezvous.phase == RendezvousPhase::Punching) {
            lines = codePageLines(start, {"Paired: finding a way through to the other player"});
        } else if (start.host) {
            lines = {"Host by code", "Asking the lobby at " + start.lobby + " for a code", "Esc: cancel"};
            large = -1;
        } else {
            lines = codePageLines(start, {"Asking the lobby at " + start.lobby});
        }
        if (!pass(lines, large)) {
            rendezvous.cancel();
            // An empty error with false tells the caller that the player gave up, not that
            // something failed.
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
