// The serve recordings file "serves.bri": its line reader, the row scan and
// the resampling to the machine's frame time.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "replay/match_files.h"
#include "tests/support/cpu_files.h"

namespace {

std::vector<ServeRecording> readText(const std::string& text, double speedFactor)
{
    FILE* file = cpuTextFile(text);
    EXPECT_NE(file, nullptr);
    std::vector<ServeRecording> recordings = readServes(file, speedFactor);
    std::fclose(file);
    return recordings;
}

// h read rows that tell which read row they were: leftKey = row number.
std::vector<ServeStep> numberedRows(int h)
{
    std::vector<ServeStep> rows(static_cast<size_t>(h));
    for (int i = 0; i < h; ++i) {
        rows[static_cast<size_t>(i)].leftKey = i;
    }
    return rows;
}

std::vector<int> readRowNumbers(const ServeRecording& recording)
{
    std::vector<int> numbers;
    for (const ServeStep& row : recording.rows) {
        numbers.push_back(row.leftKey);
    }
    return numbers;
}

} // namespace

// Walk-through: the four-row example, a server that runs left for two rows
// and then jumps while running right, read on a 17 ms machine (speedFactor
// 0.5), where each recorded row is one frame.
TEST(ServesFile, ReadsTheExampleRecording)
{
    std::vector<ServeRecording> recordings = readText("1\n4\n1 0 0\n1 0 0\n0 1 1\n0 1 0\n", 0.5);
    ASSERT_EQ(recordings.size(), 1u);
    const ServeRecording& serve = recordings[0];
    ASSERT_EQ(serve.rowCount, 4);
    ASSERT_EQ(serve.rows.size(), 4u);
    const int expected[4][3] = {{1, 0, 0}, {1, 0, 0}, {0, 1, 1}, {0, 1, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(serve.rows[i].leftKey, expected[i][0]) << "row " << i;
        EXPECT_EQ(serve.rows[i].rightKey, expected[i][1]) << "row " << i;
        EXPECT_EQ(serve.rows[i].jumpKey, expected[i][2]) << "row " << i;
    }
}

TEST(ServesFile, RecordingsKeepFileOrderAndCarriageReturnsAreDropped)
{
    std::vector<ServeRecording> recordings = readText("2\r\n1\r\n1 0 1\r\n2\r\n0 1 0\r\n0 0 1\r\n", 0.5);
    ASSERT_EQ(recordings.size(), 2u);
    ASSERT_EQ(recordings[0].rowCount, 1);
    EXPECT_EQ(recordings[0].rows[0].leftKey, 1);
    EXPECT_EQ(recordings[0].rows[0].rightKey, 0);
    EXPECT_EQ(recordings[0].rows[0].jumpKey, 1);
    ASSERT_EQ(recordings[1].rowCount, 2);
    EXPECT_EQ(recordings[1].rows[0].rightKey, 1);
    EXPECT_EQ(recordings[1].rows[1].jumpKey, 1);
}

TEST(ServesFile, RowScan)
{
    struct Case {
        const char* line;
        int a, b, c;
    };
    const Case cases[] = {
        {"1 0 1", 1, 0, 1},    // move-left and jump
        {"0 1 0", 0, 1, 0},
        {"1\t1\t1", 1, 1, 1},  // any whitespace separates
        {"1  0   1", 1, 0, 1}, // runs of whitespace
        {"1", 1, 0, 0},        // fewer than three numbers: the rest is 0
        {"1 1", 1, 1, 0},
        {"1 0 ", 1, 0, 0},     // trailing whitespace, nothing after it
        {"", 0, 0, 0},
        {"  1 0 1", 1, 1, 0},  // whitespace before a shifts b and c by one
        {"-3 x 7", -3, 0, 7},  // like atoi: a non-number reads 0
        {"12abc 5 6", 12, 5, 6},
    };
    for (const Case& c : cases) {
        ServeStep step = parseServeRow(c.line);
        EXPECT_EQ(step.leftKey, c.a) << '"' << c.line << '"';
        EXPECT_EQ(step.rightKey, c.b) << '"' << c.line << '"';
        EXPECT_EQ(step.jumpKey, c.c) << '"' << c.line << '"';
    }
}

TEST(ServesFile, NumbersReadLikeAtoi)
{
    EXPECT_EQ(readLeadingInt("  42xyz"), 42);
    EXPECT_EQ(readLeadingInt("+7"), 7);
    EXPECT_EQ(readLeadingInt("-12 3"), -12);
    EXPECT_EQ(readLeadingInt("abc"), 0);
    EXPECT_EQ(readLeadingInt("- 5"), 0);
    // Beyond the range of int the number saturates instead of overflowing.
    EXPECT_EQ(readLeadingInt("999999999999999999"), INT_MAX);
    EXPECT_EQ(readLeadingInt("-99999999999999999"), INT_MIN);
}

TEST(ServesFile, RecordingCountsThatGiveNoRecordings)
{
    const char* texts[] = {"", "0\n1\n1 0 0\n", "-2\n1\n1 0 0\n", "serves\n1\n1 0 0\n",
                           "1000001\n1\n1 0 0\n", "99999999999999999\n"};
    for (const char* text : texts) {
        EXPECT_TRUE(readText(text, 0.5).empty()) << '"' << text << '"';
    }
    EXPECT_TRUE(readServes(nullptr, 0.5).empty()); // no file
}

TEST(ServesFile, EmptyAndMissingRecordingsStillCount)
{
    // A recording of 0 rows is kept (it can be picked; it replays nothing).
    std::vector<ServeRecording> recordings = readText("2\n0\n1\n0 1 0\n", 0.5);
    ASSERT_EQ(recordings.size(), 2u);
    EXPECT_EQ(recordings[0].rowCount, 0);
    EXPECT_EQ(recordings[1].rowCount, 1);

    // A file shorter than its counts: missing count lines give empty
    // recordings, missing row lines give rows without keys.
    recordings = readText("3\n3\n1 1 1\n", 0.5);
    ASSERT_EQ(recordings.size(), 3u);
    ASSERT_EQ(recordings[0].rowCount, 3);
    EXPECT_EQ(recordings[0].rows[0].jumpKey, 1);
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(recordings[0].rows[i].leftKey, 0);
        EXPECT_EQ(recordings[0].rows[i].rightKey, 0);
        EXPECT_EQ(recordings[0].rows[i].jumpKey, 0);
    }
    EXPECT_EQ(recordings[1].rowCount, 0);
    EXPECT_EQ(recordings[2].rowCount, 0);
}

TEST(ServesFile, LongLineIsCutAndEndsTheReading)
{
    // Eighteen characters are a whole line; the next line reads normally.
    const std::string eighteen = "1 0 1             "; // 18 characters
    ASSERT_EQ(eighteen.size(), 18u);
    std::vector<ServeRecording> recordings = readText("1\n2\n" + eighteen + "\n0 1 0\n", 0.5);
    ASSERT_EQ(recordings.size(), 1u);
    ASSERT_EQ(recordings[0].rowCount, 2);
    EXPECT_EQ(recordings[0].rows[0].jumpKey, 1);
    EXPECT_EQ(recordings[0].rows[1].rightKey, 1);

    // Nineteen: the numbers come from the first 18 characters ("0 1 1" here,
    // the 7 is cut off) and every later line reads as empty.
    const std::string nineteen = "0 1 1            7"
                                 "7";
    recordings = readText("2\n3\n1 0 0\n" + nineteen + "\n1 1 1\n1\n1 1 1\n", 0.5);
    ASSERT_EQ(recordings.size(), 2u);
    ASSERT_EQ(recordings[0].rowCount, 3);
    EXPECT_EQ(recordings[0].rows[0].leftKey, 1);
    EXPECT_EQ(recordings[0].rows[1].leftKey, 0);
    EXPECT_EQ(recordings[0].rows[1].rightKey, 1);
    EXPECT_EQ(recordings[0].rows[1].jumpKey, 1);
    EXPECT_EQ(recordings[0].rows[2].leftKey, 0); // "1 1 1" is never read
    EXPECT_EQ(recordings[0].rows[2].rightKey, 0);
    EXPECT_EQ(recordings[0].rows[2].jumpKey, 0);
    EXPECT_EQ(recordings[1].rowCount, 0);

    // A cut count line: "12345678901234567890" is read as 123456789012345678,
    // which is too many rows, and nothing more is read.
    recordings = readText("1\n12345678901234567890\n1 0 0\n", 0.5);
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(recordings[0].rowCount, 0);
}

TEST(ServesFile, CountsAreBoundedByTheFile)
{
    // A row count larger than the bytes after it: the recording is taken as
    // damaged and left empty, its rows are passed over, the next one reads.
    std::vector<ServeRecording> recordings = readText("2\n7\n1 0 0\n", 0.5);
    ASSERT_EQ(recordings.size(), 2u);
    EXPECT_EQ(recordings[0].rowCount, 0);
    EXPECT_TRUE(recordings[0].rows.empty());
    EXPECT_EQ(recordings[1].rowCount, 0);

    recordings = readText("2\n2147483647\n1 0 0\n", 0.5);
    ASSERT_EQ(recordings.size(), 2u);
    EXPECT_EQ(recordings[0].rowCount, 0);

    // As many rows as bytes left is still a recording (the missing lines read as empty).
    recordings = readText("1\n6\n1 0 0\n", 0.5);
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(recordings[0].rowCount, 6);
    EXPECT_EQ(recordings[0].rows[0].leftKey, 1);

    // A recording count larger than the bytes after it gives no recordings.
    EXPECT_TRUE(readText("9\n1\n1 0 0\n", 0.5).empty());
    EXPECT_EQ(readText("8\n1\n1 0 0\n", 0.5).size(), 8u);

    // No fixed limit: more than a million rows, and more than a million
    // recordings, read when the file holds them.
    const int many = 1000001;
    std::string rows = "1\n" + std::to_string(many) + "\n";
    for (int r = 0; r < many; ++r) {
        rows += r % 2 == 0 ? "1 0 0\n" : "0 0 1\n";
    }
    recordings = readText(rows, 0.5);
    ASSERT_EQ(recordings.size(), 1u);
    ASSERT_EQ(recordings[0].rowCount, many);
    EXPECT_EQ(recordings[0].rows[many - 1].leftKey, 1);
    EXPECT_EQ(recordings[0].rows[many - 2].jumpKey, 1);

    std::string list = std::to_string(many) + "\n";
    for (int i = 0; i < many; ++i) {
        list += "1\n0 1 0\n";
    }
    recordings = readText(list, 0.5);
    ASSERT_EQ(recordings.size(), size_t(many));
    EXPECT_EQ(recordings.back().rowCount, 1);
    EXPECT_EQ(recordings.back().rows[0].rightKey, 1);
}

TEST(ServesResampling, RowsTakenAtEachSpeedFactor)
{
    struct Case {
        double speedFactor;
        int h;
        std::vector<int> rows; // read row of each new row
    };
    const Case cases[] = {
        {0.5, 6, {0, 1, 2, 3, 4, 5}},                                    // 17 ms: unchanged
        {1.0, 7, {0, 2, 4}},                                             // 34 ms: every second row
        {0.25, 3, {0, 0, 1, 1, 2, 2}},                                   // 8.5 ms: each row twice
        {0.3, 10, {0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6, 7, 7, 8, 8}},     // the double sum's rounding
        {2.0, 3, {}},                                                    // fewer than one row
        {0.0, 5, {}},                                                    // frame time not known yet
        {-0.5, 5, {}},                                                   // nonsense factor
        {1.0 / 340, 1, std::vector<int>(170, 0)},                        // the least factor measured: 170 rows a row
        {1.0 / 342, 1, {}},                                              // 171 rows a row: a damaged factor
    };
    for (const Case& c : cases) {
        ServeRecording recording = resampleServe(numberedRows(c.h), c.speedFactor, maxServeRows());
        EXPECT_EQ(recording.rowCount, static_cast<int>(c.rows.size())) << c.speedFactor;
        EXPECT_EQ(readRowNumbers(recording), c.rows) << c.speedFactor;
    }
}

TEST(ServesResampling, FileIsResampledWithTheSpeedFactor)
{
    const std::string text = "1\n4\n1 0 0\n0 1 0\n0 0 1\n1 1 0\n";
    EXPECT_TRUE(readText(text, 0.0)[0].rows.empty()); // before the measurement
    std::vector<ServeRecording> recordings = readText(text, 1.0);
    ASSERT_EQ(recordings[0].rowCount, 2);
    EXPECT_EQ(recordings[0].rows[0].leftKey, 1);  // read row 0
    EXPECT_EQ(recordings[0].rows[1].jumpKey, 1);  // read row 2
    // A frame time so short that the recording would exceed the bound.
    EXPECT_EQ(readText(text, 1e-9)[0].rowCount, 0);
}
