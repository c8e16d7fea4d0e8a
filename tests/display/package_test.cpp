// The Debian package, built from this build with `cpack -G DEB` into a
// scratch folder: its name, fields and files as Debian lays out a game,
// lintian's verdict, and the game started from it twice: unpacked into a
// scratch root (dpkg -x), and installed with apt into a fresh Debian 12 root
// (debootstrap --variant=minbase, prepared beforehand with the packages the
// Depends need by tests/display/debian_root.sh), where only the package's
// Depends bring its libraries. Both reach the menu and quit with Esc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/rob_session.h"

namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string shellQuoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Runs a shell command with its output in log; returns its exit code.
int run(const std::string& command, const fs::path& log)
{
    int status = std::system(("(" + command + ") > " + shellQuoted(log) + " 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The command's standard output (trailing newline cut).
std::string output(const std::string& command)
{
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return text;
    }
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, got);
    }
    pclose(pipe);
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0; }

// The value of a field of `dpkg-deb --info`.
std::string field(const std::string& info, const std::string& name)
{
    std::istringstream lines(info);
    std::string line;
    while (std::getline(lines, line)) {
        std::string key = " " + name + ": ";
        if (line.rfind(key, 0) == 0) {
            return line.substr(key.size());
        }
    }
    return "";
}

// One package for the whole program.
class Package : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/kalvoro-package-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        scratch = pattern;
        version = output("'" KALVORO_BINARY_DIR "/kalvoro' --version | sed 's/^kalvoro //'");
        architecture = output("dpkg --print-architecture");
        std::string command = std::string("cd '") + KALVORO_BINARY_DIR + "' && '" + KALVORO_CPACK +
                              "' -G DEB -B " + shellQuoted(scratch / "out");
        buildCode = run(command, scratch / "cpack.log");
        deb = scratch / "out" / ("kalvoro_" + version + "_" + architecture + ".deb");
    }

    static void TearDownTestSuite()
    {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    void SetUp() override
    {
        ASSERT_EQ(buildCode, 0) << readText(scratch / "cpack.log");
        ASSERT_FALSE(version.empty());
        ASSERT_TRUE(fs::is_regular_file(deb)) << "no " << deb << "\n" << readText(scratch / "cpack.log");
    }

    static fs::path scratch;
    static fs::path deb;
    static std::string version;
    static std::string architecture;
    static int buildCode;
};

fs::path Package::scratch;
fs::path Package::deb;
std::string Package::version;
std::string Package::architecture;
int Package::buildCode = -1;

TEST_F(Package, IsADebianGameWithItsDependencies)
{
    std::string info = output("dpkg-deb --info " + shellQuoted(deb));
    EXPECT_EQ(field(info, "Package"), "kalvoro") << info;
    EXPECT_EQ(field(info, "Version"), version) << "the package's version is the game's";
    EXPECT_EQ(field(info, "Architecture"), architecture);
    EXPECT_EQ(field(info, "Section"), "games");
    EXPECT_NE(field(info, "Maintainer").find('<'), std::string::npos) << info;
    EXPECT_NE(field(info, "Description"), "") << info;
    // Worked out from the program's shared libraries, and GL, which SDL opens.
    std::string depends = field(info, "Depends");
    std::set<std::string> names; // the package names, without versions
    std::istringstream entries(depends);
    std::string entry;
    while (std::getline(entries, entry, ',')) {
        std::istringstream words(entry);
        std::string name;
        words >> name;
        names.insert(name);
    }
    // The router's port mapping: libminiupnpc (UPnP IGD) and libnatpmp.
    for (const char* library : {"libc6", "libstdc++6", "libsdl2-2.0-0", "libjpeg62-turbo", "libx11-6", "libgl1",
                                "libminiupnpc17", "libnatpmp1"}) {
        EXPECT_EQ(names.count(library), 1u) << library << " missing from Depends: " << depends;
    }
}

TEST_F(Package, HoldsTheGameWhereDebianKeepsGames)
{
    std::string contents = output("dpkg-deb --contents " + shellQuoted(deb) + " | awk '{print $1, $6}'");
    std::set<std::string> files;
    std::istringstream lines(contents);
    std::string mode, path;
    while (lines >> mode >> path) {
        EXPECT_EQ(path.rfind("./usr/", 0) == 0 || path == "./", true) << path << " outside /usr";
        EXPECT_EQ(path.find("/usr/local"), std::string::npos) << path;
        if (mode[0] == '-') {
            files.insert(path.substr(1));
            bool executable = mode[3] == 'x';
            bool shouldBe = path == "./usr/games/kalvoro" || path == "./usr/lib/games/kalvoro/kalvoro";
            EXPECT_EQ(executable, shouldBe) << mode << " " << path;
        }
    }
    for (const char* expected :
         {"/usr/games/kalvoro", "/usr/lib/games/kalvoro/kalvoro", "/usr/share/games/kalvoro/serves.bri",
          "/usr/share/applications/kalvoro.desktop", "/usr/share/icons/hicolor/scalable/apps/kalvoro.svg",
          "/usr/share/man/man6/kalvoro.6.gz", "/usr/share/doc/kalvoro/copyright",
          "/usr/share/doc/kalvoro/changelog.gz"}) {
        EXPECT_EQ(files.count(expected), 1u) << expected << " not in the package";
    }
    // Every data file of the game, and nothing more under data/.
    size_t dataFiles = 0;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(KALVORO_SOURCE_DIR) / "data")) {
        if (entry.is_regular_file()) {
            dataFiles++;
            std::string relative = entry.path().lexically_relative(KALVORO_SOURCE_DIR).generic_string();
            EXPECT_EQ(files.count("/usr/share/games/kalvoro/" + relative), 1u) << relative;
        }
    }
    size_t packagedData = 0;
    for (const std::string& file : files) {
        packagedData += file.rfind("/usr/share/games/kalvoro/data/", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(packagedData, dataFiles);
}

TEST_F(Package, LintianFindsNoErrors)
{
    if (!have("lintian")) {
        GTEST_SKIP() << "lintian is not installed (tools/packages.txt lists it for the tests)";
    }
    fs::path log = scratch / "lintian.log";
    run("lintian --no-tag-display-limit " + shellQuoted(deb), log);
    std::string report = readText(log);
    std::istringstream lines(report);
    std::string line;
    std::string errors;
    while (std::getline(lines, line)) {
        if (line.rfind("E: ", 0) == 0) {
            errors += line + "\n";
        }
    }
    EXPECT_EQ(errors, "") << report;
}

TEST_F(Package, UnpackedItsManualEntryAndLauncherWork)
{
    fs::path root = scratch / "unpacked";
    ASSERT_EQ(run("dpkg -x " + shellQuoted(deb) + " " + shellQuoted(root), scratch / "unpack.log"), 0)
        << readText(scratch / "unpack.log");

    std::string manual = output("gzip -dc " + shellQuoted(root / "usr/share/man/man6/kalvoro.6.gz"));
    EXPECT_EQ(manual.rfind(".TH KALVORO 6", 0), 0u) << manual.substr(0, 200);
    EXPECT_NE(manual.find("\\-\\-window"), std::string::npos) << "the manual names the options";

    std::string desktop = readText(root / "usr/share/applications/kalvoro.desktop");
    EXPECT_NE(desktop.find("Exec=\"/usr/games/kalvoro\""), std::string::npos) << desktop;
    if (have("desktop-file-validate")) {
        fs::path log = scratch / "validate.log";
        EXPECT_EQ(run("desktop-file-validate " + shellQuoted(root / "usr/share/applications/kalvoro.desktop"), log), 0)
            << readText(log);
    }

    RobScreen screen;
    ASSERT_TRUE(screen.ready()) << "no X display or no menu picture";
    fs::path home = scratch / "home";
    fs::create_directories(home);
    RobProcess game((root / "usr/games/kalvoro").string(), scratch.string(), (scratch / "unpacked.txt").string(),
                    {{"HOME", home.string()}, {"XDG_DATA_HOME", ""}, {"SDL_AUDIODRIVER", "dummy"}});
    ASSERT_TRUE(screen.reachMenu(30000)) << "difference " << screen.lastDifference << "\n" << game.errorText();
    screen.press("Escape");
    EXPECT_EQ(game.waitExit(10000), 0) << game.errorText();
    EXPECT_EQ(fs::canonical(home / ".local/share/kalvoro/data"), fs::canonical(root / "usr/share/games/kalvoro/data"));
}

// ---- installed into a fresh Debian 12 ----

// The prepared Debian 12 root: a minimal root as a tarball and the packages
// the game's Depends bring, which tests/display/debian_root.sh downloads from
// the Debian mirror beforehand; the test itself reaches no other machine.
fs::path preparedRoot()
{
    const char* chosen = std::getenv("KALVORO_DEBIAN_ROOT");
    return chosen != nullptr && *chosen != '\0' ? fs::path(chosen) : fs::path(KALVORO_BINARY_DIR) / "test-cache/debian";
}

TEST_F(Package, InstalledIntoAFreshDebianRootItStartsToTheMenu)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "entering a Debian root (chroot) needs root";
    }
    for (const char* tool : {"unshare", "chroot", "tar"}) {
        if (!have(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    // Mounts made for the root live in a mount namespace of their own and end
    // with it, so nothing of the host stays mounted inside the scratch folder;
    // apt runs in a network namespace of its own, with no way out.
    if (run("unshare --mount --net --propagation private true", scratch / "unshare.log") != 0) {
        GTEST_SKIP() << "no mount or network namespace here (unshare): " << readText(scratch / "unshare.log");
    }
    const fs::path prepared = preparedRoot();
    const fs::path tarball = prepared / "bookworm-minbase.tar";
    const fs::path archives = prepared / "archives";
    if (!fs::is_regular_file(tarball)) {
        GTEST_SKIP() << "no Debian 12 root prepared in " << prepared << ": tests/display/debian_root.sh "
                     << KALVORO_BINARY_DIR << " makes one (it downloads from the Debian mirror)";
    }

    // A fresh root from the tarball, with the prepared packages where apt
    // looks first.
    fs::path root = scratch / "debian";
    fs::create_directories(root);
    ASSERT_EQ(run("tar -C " + shellQuoted(root) + " --numeric-owner -xf " + shellQuoted(tarball) + " && cp " + shellQuoted(deb) +
                      " " + shellQuoted(root / "tmp/kalvoro.deb") + " && { ! test -d " + shellQuoted(archives) + " || find " +
                      shellQuoted(archives) + " -name '*.deb' -exec cp -t " + shellQuoted(root / "var/cache/apt/archives") +
                      " {} +; }",
                  scratch / "unpack-root.log"),
              0)
        << readText(scratch / "unpack-root.log");

    // apt brings what the package's Depends name, and nothing else.
    const std::string install = "apt-get install -y --no-install-recommends /tmp/kalvoro.deb";
    fs::path installLog = scratch / "apt.log";
    const int installed = run("unshare --mount --net --propagation private sh -c \"mount -t proc proc " +
                                  shellQuoted(root / "proc") + " && DEBIAN_FRONTEND=noninteractive chroot " +
                                  shellQuoted(root) + " " + install + "\"",
                              installLog);
    if (installed != 0 && readText(installLog).find("Unable to fetch some archives") != std::string::npos) {
        GTEST_SKIP() << "the prepared root lacks packages the Depends name: tests/display/debian_root.sh "
                     << KALVORO_BINARY_DIR << " fetches them\n" << readText(installLog);
    }
    ASSERT_EQ(installed, 0) << "apt could not install the package with its Depends:\n" << readText(installLog);
    EXPECT_EQ(output("chroot " + shellQuoted(root) + " /usr/games/kalvoro --version"), "kalvoro " + version);

    // The game in the root, on the test's X display: the display's socket
    // and authority are lent to the root.
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display != nullptr) << "no X display";
    const char* authority = std::getenv("XAUTHORITY");
    fs::create_directories(root / "tmp/.X11-unix");
    fs::create_directories(root / "home/player");
    if (authority != nullptr && fs::exists(authority)) {
        fs::copy_file(authority, root / "tmp/xauthority", fs::copy_options::overwrite_existing);
    }
    fs::path script = scratch / "play-in-root.sh";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\n"
            << "exec unshare --mount --propagation private sh -c \"mount -t proc proc " << shellQuoted(root / "proc")
            << " && mount --bind /tmp/.X11-unix " << shellQuoted(root / "tmp/.X11-unix") << " && exec chroot "
            << shellQuoted(root) << " /usr/bin/env -i PATH=/usr/bin:/bin:/usr/games HOME=/home/player"
            << " DISPLAY=" << display << " XAUTHORITY=/tmp/xauthority LIBGL_ALWAYS_SOFTWARE=1"
            << " SDL_AUDIODRIVER=dummy KALVORO_NO_MESSAGE_BOX=1 /usr/games/kalvoro\"\n";
    }
    fs::permissions(script, fs::perms::owner_all);

    RobScreen screen;
    ASSERT_TRUE(screen.ready()) << "no X display or no menu picture";
    RobProcess game(script.string(), scratch.string(), (scratch / "in-root.txt").string(), {});
    ASSERT_TRUE(screen.reachMenu(30000)) << "difference " << screen.lastDifference << "\n" << game.errorText();
    screen.press("Escape");
    EXPECT_EQ(game.waitExit(10000), 0) << game.errorText();
    EXPECT_TRUE(fs::is_symlink(root / "home/player/.local/share/kalvoro/data"));
}

} // namespace
