// The replay files as files: a recording on a disk that fills up stops with
// one warning and never becomes last.kvr; reading makes room for a file's
// items only once it has counted them, and a file with bytes after its end
// is damaged; the folder's pruning removes only the game's own dated names.
// The cases that need the machine's cooperation (a small tmpfs, a memory
// limit) skip with the reason where it won't.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "replay/replay.h"
#include "tests/support/match_driver.h"

namespace {

std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

ino_t inodeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class Scratch {
public:
    Scratch()
    {
        char pattern[] = "/tmp/kalvoro-replay-files-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            path = pattern;
        }
    }
    ~Scratch() { leaveAndRemoveFolder("", path); }
    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// Standard error for the scope, into a pipe: unlike a file, a pipe is not
// held to the process's largest file (FileSizeLimit). Holds what a few
// warnings take, not more than the pipe's 64 KB.
class StderrPipe {
public:
    StderrPipe()
    {
        std::fflush(stderr);
        saved = dup(2);
        if (pipe(ends) == 0) {
            fcntl(ends[0], F_SETFL, O_NONBLOCK);
            dup2(ends[1], 2);
        }
    }
    ~StderrPipe() { text(); }
    StderrPipe(const StderrPipe&) = delete;
    StderrPipe& operator=(const StderrPipe&) = delete;

    // What was written; the capture ends.
    std::string text()
    {
        if (saved >= 0) {
            std::fflush(stderr);
            dup2(saved, 2);
            close(saved);
            close(ends[1]);
            saved = -1;
            char chunk[4096];
            for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;) {
                captured.append(chunk, static_cast<size_t>(n));
            }
            close(ends[0]);
        }
        return captured;
    }

private:
    int saved = -1;
    int ends[2] = {-1, -1};
    std::string captured;
};

// What recording a match of some frames did.
struct Recording {
    bool begun = false;
    bool recordingAtTheEnd = false; // still recording when the match ended
    bool finished = false;          // finish had the whole match in the file
    std::string told;               // standard error meanwhile
};

// Records a match of the frames into path, Left held now and then.
Recording recordMatch(const std::string& path, int frames)
{
    Recording r;
    MatchDriver driver;
    MatchRecorder recorder;
    StderrPipe told;
    r.begun = recorder.begin(path, captureMatchStart(driver.game, 2, 31337));
    driver.startSeeded(2, 31337);
    for (int i = 0; i < frames; i++) {
        driver.keyboard.injectKey(DIK_LEFT, i % 30 < 10);
        driver.keyboard.update();
        recorder.beforeFrame(driver.game, 16, snapshotKeys(driver.keyboard));
        driver.step(16);
        recorder.afterFrame(driver.game);
    }
    r.recordingAtTheEnd = recorder.recording();
    r.finished = recorder.finish(driver.game);
    driver.view.abandon();
    r.told = told.text();
    return r;
}

int lineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The largest file the process may write, for the scope: past it writes fail
// with EFBIG, as on a disk that has filled up (SIGXFSZ, which would end the
// process, is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved{};
    void (*oldHandler)(int) = nullptr;
};

} // namespace

// A disk that fills up during the match: the recording stops with one
// warning naming the file and the reason, the match plays on, what was
// written reads as a replay cut short, and last.kvr stays the match before.
TEST(ReplayFilesWritten, ADiskThatFillsUpStopsTheRecordingWithOneWarning)
{
    Scratch scratch;
    const std::string folder = scratch.file("replays");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string before = folder + "/2026-01-01_10-00-00.kvr";
    ASSERT_TRUE(recordMatch(before, 200).finished);
    keepReplay(before, folder);
    ASSERT_EQ(inodeOf(folder + "/last.kvr"), inodeOf(before));

    const std::string path = folder + "/2026-01-01_10-05-00.kvr";
    Recording r;
    {
        FileSizeLimit disk(1000); // the header and a few seconds of frames
        r = recordMatch(path, 2000);
    }
    EXPECT_TRUE(r.begun);
    EXPECT_FALSE(r.recordingAtTheEnd);
    EXPECT_FALSE(r.finished);
    EXPECT_EQ(lineCount(r.told), 1) << r.told;
    EXPECT_NE(r.told.find("kalvoro: recording stopped: can't write " + path + " (File too large)"),
              std::string::npos)
        << r.told;
    Replay replay;
    std::string error;
    ASSERT_TRUE(readReplayFile(path, replay, error)) << error;
    EXPECT_FALSE(replay.complete);
    EXPECT_FALSE(replay.items.empty());

    ::testing::internal::CaptureStderr();
    keepReplay(path, folder);
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("last.kvr stays as it was"), std::string::npos) << told;
    EXPECT_EQ(inodeOf(folder + "/last.kvr"), inodeOf(before));

    // Not even the start fits: no recording, no file, one warning.
    const std::string none = folder + "/2026-01-01_10-10-00.kvr";
    {
        FileSizeLimit disk(100);
        r = recordMatch(none, 100);
    }
    EXPECT_FALSE(r.begun);
    EXPECT_FALSE(r.finished);
    EXPECT_EQ(lineCount(r.told), 1) << r.told;
    EXPECT_NE(r.told.find(none), std::string::npos) << r.told;
    EXPECT_FALSE(exists(none));
}

// The same on a real full filesystem: a 64 KB tmpfs, filled up before the
// match. Mounting it needs a mount namespace of the test's own thread.
TEST(ReplayFilesWritten, AFullTmpfsStopsTheRecordingWithOneWarning)
{
    Scratch scratch;
    const std::string folder = scratch.file("replays");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::string skipReason;
    Recording r;
    bool readsCutShort = false;
    std::string error;
    std::thread own([&] {
        // A mount namespace for this thread alone: the tmpfs is seen here
        // and gone when the thread ends.
        if (unshare(CLONE_NEWNS) != 0) {
            skipReason = std::string("no mount namespace for the test (") + std::strerror(errno) +
                         "): it needs root or CAP_SYS_ADMIN";
            return;
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
            skipReason = std::string("can't mount a tmpfs (") + std::strerror(errno) + ")";
            return;
        }
        // Filled but for a little, in whole pages.
        FILE* filler = std::fopen((folder + "/filler").c_str(), "wb");
        if (filler != nullptr) {
            std::vector<char> page(4096, 'x');
            while (std::fwrite(page.data(), 1, page.size(), filler) == page.size() && std::fflush(filler) == 0) {
            }
            // One page left: room for the start of the match, not for all of it.
            const long size = std::ftell(filler);
            if (size < 4096 || ftruncate(fileno(filler), size - 4096) != 0) {
                error = "the filler could not be cut";
            }
            std::fclose(filler);
        }
        const std::string path = folder + "/2026-01-01_10-00-00.kvr";
        r = recordMatch(path, 3000);
        Replay replay;
        readsCutShort = readReplayFile(path, replay, error) && !replay.complete;
        keepReplay(path, folder);
        if (exists(folder + "/last.kvr")) {
            error = "last.kvr was made of the broken recording";
        }
        umount(folder.c_str());
    });
    own.join();
    if (!skipReason.empty()) {
        GTEST_SKIP() << skipReason;
    }
    EXPECT_TRUE(r.begun) << r.told;
    EXPECT_FALSE(r.recordingAtTheEnd);
    EXPECT_FALSE(r.finished);
    EXPECT_EQ(lineCount(r.told), 1) << r.told;
    EXPECT_NE(r.told.find("No space left on device"), std::string::npos) << r.told;
    EXPECT_TRUE(readsCutShort) << error;
}

// A recording that can't be opened as a file of its own: a symlink or a pipe
// in its place is not written through or waited on.
TEST(ReplayFilesWritten, ARecordingGoesIntoItsOwnFileOnly)
{
    Scratch scratch;
    const std::string target = scratch.file("the player's file");
    writeBytes(target, {1, 2, 3});
    const std::string link = scratch.file("2026-01-01_10-00-00.kvr");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    Recording r = recordMatch(link, 10);
    EXPECT_FALSE(r.begun);
    EXPECT_EQ(lineCount(r.told), 1) << r.told;
    EXPECT_EQ(fileBytes(target), (std::vector<uint8_t>{1, 2, 3}));

    alarm(60); // should the open wait after all
    const std::string pipe = scratch.file("2026-01-01_10-01-00.kvr");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    r = recordMatch(pipe, 10);
    alarm(0);
    EXPECT_FALSE(r.begun);
}

// ---- reading ----

namespace {

// A replay of a short match, and its bytes with the End item's 13 bytes
// apart: header and items up to the end, then the end.
class RecordedMatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string path = scratch.file("short.kvr");
        ASSERT_TRUE(recordMatch(path, 200).finished);
        good = fileBytes(path);
        ASSERT_GT(good.size(), 200u);
    }
    Scratch scratch;
    std::vector<uint8_t> good;
};

} // namespace

TEST_F(RecordedMatch, BytesAfterTheEndMakeTheFileDamaged)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    std::vector<uint8_t> twice = good;
    twice.insert(twice.end(), good.begin(), good.end());
    std::vector<uint8_t> padded = good;
    padded.resize(maxReplayFileBytes, 0);
    std::vector<uint8_t> oneMore = good;
    oneMore.push_back(ReplayItem::Frame);
    const Case cases[] = {
        {"the file twice", twice, "the replay is damaged: " + std::to_string(good.size()) + " bytes after the end of the match"},
        {"padded with zeros to 64 MB", padded,
         "the replay is damaged: " + std::to_string(maxReplayFileBytes - good.size()) + " bytes after the end of the match"},
        {"one byte more", oneMore, "the replay is damaged: 1 bytes after the end of the match"},
    };
    for (const Case& c : cases) {
        const std::string path = scratch.file("damaged.kvr");
        writeBytes(path, c.bytes);
        Replay replay;
        std::string error;
        EXPECT_FALSE(readReplayFile(path, replay, error)) << c.name;
        EXPECT_EQ(error, path + ": " + c.message) << c.name;
    }
}

// A 64 MB replay of frames and nothing else under a memory limit: the items
// are counted before room is made for them, and the room that can't be had
// is a clear message, not the end of the program.
TEST_F(RecordedMatch, AReplayTooBigForTheMemoryIsAMessage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a memory limit (ulimit -v) can't hold AddressSanitizer's shadow memory";
#else
    // The header and start values of the good file, then frames to 64 MB.
    Replay whole;
    std::string error;
    ASSERT_TRUE(parseReplay(good.data(), good.size(), whole, error)) << error;
    size_t itemBytes = 0;
    for (const ReplayItem& item : whole.items) {
        itemBytes += item.kind == ReplayItem::Frame ? 4 : item.kind == ReplayItem::Clock ? 5 : 13;
    }
    std::vector<uint8_t> big(good.begin(), good.end() - static_cast<long>(itemBytes));
    const uint8_t frame[4] = {ReplayItem::Frame, 0, 0, 16};
    while (big.size() + sizeof frame <= maxReplayFileBytes) {
        big.insert(big.end(), frame, frame + sizeof frame);
    }
    const std::string path = scratch.file("big.kvr");
    writeBytes(path, big);
    const size_t frames = (big.size() - (good.size() - itemBytes)) / sizeof frame;

    // In a child process of its own, with room for the file and a little
    // more: not for the items' 32 bytes each.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0;
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) {
            _exit(3);
        }
        std::fclose(statm);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + 256u * 1024 * 1024;
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(4);
        }
        Replay replay;
        std::string message;
        const bool read = readReplayFile(path, replay, message);
        const std::string expected =
            path + ": not enough memory to read the replay's " + std::to_string(frames) + " items";
        _exit(read ? 1 : message.rfind(expected, 0) == 0 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the reader ended with signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it was read all the same; 2: another message; 3, 4: no limit set";
#endif
}

// ---- the folder ----

TEST_F(RecordedMatch, ThePruningRemovesOnlyTheGamesOwnDatedReplays)
{
    const std::string folder = scratch.file("replays");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    std::vector<std::string> dated;
    for (int i = 0; i < 25; i++) {
        char name[64];
        std::snprintf(name, sizeof name, "/2026-01-%02d_10-00-00%s.kvr", i / 2 + 1, i % 2 == 1 ? "_1" : "");
        dated.push_back(folder + name);
        writeBytes(dated.back(), good);
    }
    // The player's own, among them names that sort before every date.
    const char* const mine[] = {"best match.kvr", "0-my-first.kvr", "2026-01-01.kvr", "2026-01-01_10-00-00_x.kvr",
                                "2026-01-01_10-00-00_01.kvr", "notes.txt"};
    for (const char* name : mine) {
        writeBytes(folder + "/" + name, good);
    }
    keepReplay(dated.back(), folder);
    for (size_t i = 0; i < dated.size(); i++) {
        EXPECT_EQ(exists(dated[i]), i >= 5) << dated[i];
    }
    for (const char* name : mine) {
        EXPECT_TRUE(exists(folder + "/" + name)) << name;
    }
    EXPECT_EQ(inodeOf(folder + "/last.kvr"), inodeOf(dated.back()));
    // No temporary name is left beside it.
    int hidden = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            hidden += entry->d_name[0] == '.' && std::strcmp(entry->d_name, ".") != 0 &&
                              std::strcmp(entry->d_name, "..") != 0
                          ? 1
                          : 0;
        }
        closedir(dir);
    }
    EXPECT_EQ(hidden, 0);
}

TEST_F(RecordedMatch, ARecordingThatIsNotWholeNeverBecomesLast)
{
    const std::string folder = scratch.file("replays");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string before = folder + "/2026-01-01_10-00-00.kvr";
    writeBytes(before, good);
    keepReplay(before, folder);
    ASSERT_EQ(inodeOf(folder + "/last.kvr"), inodeOf(before));

    const std::vector<uint8_t> empty;
    const std::vector<uint8_t> page(good.begin(), good.begin() + std::min<long>(4096, static_cast<long>(good.size()) - 1));
    const std::vector<uint8_t> cut(good.begin(), good.end() - 13); // no End item
    for (const std::vector<uint8_t>* bytes : {&empty, &page, &cut}) {
        const std::string broken = folder + "/2026-01-01_10-05-00.kvr";
        writeBytes(broken, *bytes);
        ::testing::internal::CaptureStderr();
        keepReplay(broken, folder);
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(told.find("last.kvr stays as it was"), std::string::npos) << told;
        EXPECT_EQ(inodeOf(folder + "/last.kvr"), inodeOf(before)) << bytes->size() << " bytes";
    }
}
