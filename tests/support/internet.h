#pragma once
// The small internet of tests/unit/lobby_internet.sh for one test: its
// namespaces made at construction (named by the process, so that tests run
// side by side) and removed at its end however it ends. `made` says
// whether they could be, and `reason` why not.
//
//   Internet internet("cone", "symmetric");
//   if (!internet.made) GTEST_SKIP() << internet.reason;
//   ... internet.prefix + "pub", internet.state() ...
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
