#pragma once
// The small internet of tests/unit/lobby_internet.sh for one test: its
// namespaces made at construction (named by the process, so that tests run
// side by side) and removed at its end however it ends. `made` says
// whether they could be, and `reason` why not.
//
//   Internet internet("cone", "symmetric");
//   if (!internet.made) GTEST_SKIP() << internet.reason;
//   ... internet.prefix + "pub", internet.state() ...
//   routerMappings(internet.prefix, 1);   // the home router's port mappings
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// The namespaces of one test, removed at its end however it ends.
class Internet {
public:
    Internet(const std::string& hostRouter, const std::string& joinRouter)
        : prefix("kv" + std::to_string(getpid() % 100000))
    {
        const std::string command = script + " up " + prefix + " " + hostRouter + " " + joinRouter + " 2>&1";
        FILE* run = popen(command.c_str(), "r");
        char buffer[512];
        while (run != nullptr && std::fgets(buffer, sizeof buffer, run) != nullptr) {
            reason += buffer;
        }
        made = run != nullptr && pclose(run) == 0;
        if (!reason.empty() && reason.back() == '\n') {
            reason.pop_back();
        }
    }
    ~Internet()
    {
        const std::string command = script + " down " + prefix;
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "could not remove the namespaces %s*\n", prefix.c_str());
        }
    }
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;

    // The script's state folder: coturn's turn.secret and coturn.pid.
    std::string state() const { return "/tmp/" + prefix + "-internet"; }

    std::string prefix;
    bool made = false;
    std::string reason;

private:
    const std::string script = KALVORO_SOURCE_DIR "/tests/unit/lobby_internet.sh";
};

// What a command prints on standard output ("" when it can't run).
inline std::string commandOutput(const std::string& command)
{
    std::string text;
    FILE* run = popen(command.c_str(), "r");
    char buffer[512];
    while (run != nullptr && std::fgets(buffer, sizeof buffer, run) != nullptr) {
        text += buffer;
    }
    if (run != nullptr) {
        pclose(run);
    }
    return text;
}

// The port mappings router N holds, as its own rules say: one line each
// ("... dnat ip to 10.0.1.2:40000") from the chain miniupnpd fills, by
// whichever protocol they were asked.
inline std::string routerMappings(const std::string& prefix, int router)
{
    const std::string rules = commandOutput("ip netns exec " + prefix + "r" + std::to_string(router) +
                                            " nft list chain inet filter prerouting_miniupnpd 2>&1");
    std::string mappings;
    size_t from = 0;
    for (size_t end; (end = rules.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = rules.substr(from, end - from);
        if (line.find("dnat") != std::string::npos) {
            mappings += line + "\n";
        }
    }
    return mappings;
}
