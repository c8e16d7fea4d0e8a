// The entry point of every test program. Its tests run with a home and XDG
// folders of their own, made here and removed at the end, so that nothing a
// test or a game it starts writes lands in the player's folders. Display
// tests (built with KALVORO_OWN_SCREEN) also get an X screen of their own on
// Mesa's software renderer, so that any number of them run side by side, each
// with its own keyboard focus. A program that skipped a test and failed none
// ends with code 77, which ctest reports as a skip (the reason is in the
// program's output); a failure ends it with 1.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/temp_folder.h"
#ifdef KALVORO_OWN_SCREEN
#include "tests/support/own_screen.h"
#endif

namespace {

constexpr int skippedCode = 77;

// HOME and the XDG folders in a fresh scratch folder.
class OwnFolders {
public:
    OwnFolders()
    {
        char pattern[] = "/tmp/kalvoro-test-home-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        path = pattern;
        setenv("HOME", path.c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            unsetenv(name); // the defaults under HOME
        }
        const std::string runtime = path + "/runtime";
        if (mkdir(runtime.c_str(), 0700) == 0) {
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        }
        // Mesa's compiled shaders are kept for every test of this build
        // (they are no player's), or each program start would build them all.
        mkdir(KALVORO_BINARY_DIR "/test-cache", 0755);
        mkdir(KALVORO_BINARY_DIR "/test-cache/mesa", 0755);
        setenv("MESA_SHADER_CACHE_DIR", KALVORO_BINARY_DIR "/test-cache/mesa", 0);
    }
    ~OwnFolders() { leaveAndRemoveFolder("", path); }
    OwnFolders(const OwnFolders&) = delete;
    OwnFolders& operator=(const OwnFolders&) = delete;

    std::string path;
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS(); // only the names, as ctest's discovery asks
    }
    OwnFolders folders;
    if (folders.path.empty()) {
        std::fprintf(stderr, "no scratch folder for the tests' home in /tmp\n");
        return 1;
    }
#ifdef KALVORO_OWN_SCREEN
    OwnXvfb screen;
    if (!screen.started()) {
        std::fprintf(stderr, "no X screen: Xvfb (Debian package xvfb) did not start\n");
        return 1;
    }
    setenv("DISPLAY", screen.display().c_str(), 1);
    unsetenv("XAUTHORITY"); // the server takes any local client
    unsetenv("WAYLAND_DISPLAY");
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
#endif
    const int failed = RUN_ALL_TESTS();
    if (failed == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) {
        return skippedCode;
    }
    return failed;
}
