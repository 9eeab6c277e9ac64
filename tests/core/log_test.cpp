/*
 * Checks the exact bytes the engine log writes, using LogCapture's temporary folder and manual
 * clock. Each line begins with the milliseconds since the file was created, a colon, and one tab
 * per indent level. A line feed becomes CR LF. A call that does not end in a line feed leaves the
 * next call continuing the same line. The table cases append texts in order and compare the whole
 * file. The other tests cover the clock prefix, long texts, formatted output, indent limits, a
 * missing folder and the mirrored debug output.
 */
#include "log_capture.h"

#include "core/log.h"

#include <vector>

namespace {
// One table case: `texts` are appended in order after `indent` increases, and `expected` is the
// whole file afterwards. `name` becomes the test's name.
struct LogCase {
    const char* name;
    std::vector<std::string> texts;
    int indent;
    std::string expected;
};

class LogBytes : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogBytes, WritesExactBytes) {
    LogCapture log;
    const LogCase& c = GetParam();
    for (int i = 0; i < c.indent; ++i)
        IncreaseLogIndent();
    for (const std::string& t : c.texts)
        EXPECT_EQ(AppendLogText(t.c_str()), -1);
    EXPECT_EQ(log.Read(), c.expected);
}

const std::string kCrLf = "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Log, LogBytes,
    ::testing::Values(LogCase{"LineFeedBecomesCrLfAndNextCallContinues", {"a\nb", "c"}, 0, "0:a\r\nbc"},
                      LogCase{"ConversionStopsAtFirstCrLf", {"a\r\nb\nc"}, 0, "0:a\r\nb\nc"},
                      LogCase{"LoneLineFeedStartsNewLine", {"\n", "x"}, 0, "0:\r\n0:x"},
                      LogCase{"IndentAtLineStartsOnly", {"a\n", "b", "c\n"}, 2, "0:\t\ta\r\n0:\t\tbc\r\n"},
                      // 表 is 0x95 0x5C: its trail byte is a backslash.
                      LogCase{"ShiftJisTrailByteBackslash", {"表\\\n"}, 0, "0:\x95\x5C\x5C\r\n"},
                      // A lead byte takes the next byte as its trail byte even when that is a line feed.
                      LogCase{"TrailByteLineFeedIsNotConverted", {"\x81\n\n"}, 0, "0:\x81\n\r\n"},
                      LogCase{"EmptyTextAtLineStartWritesPrefix", {"", "a\n"}, 1, "0:\ta\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Log, PrefixCountsMillisecondsSinceCreation) {
    LogCapture log;
    // LogCapture starts the manual clock at 1000, yet the prefix reads 1234, so it counts from the
    // file's creation rather than from the clock's zero.
    TestAdvanceClock(1234);
    AppendLogText("x\n");
    TestAdvanceClock(5);
    AppendLogText("y\n");
    EXPECT_EQ(log.Read(), "1234:x\r\n1239:y\r\n");
    log.Restart();
    AppendLogText("z");
    EXPECT_EQ(log.Read(), "0:z");
}

TEST(Log, LongTextsGoThroughAnAllocatedBuffer) {
    LogCapture log;
    std::string longText(300, 'q');
    AppendLogText(longText.c_str());
    EXPECT_EQ(log.Read(), "0:" + longText);
    log.Restart();
    std::string feeds(255, '\n');
    // 255 line feeds each grow to two bytes, 510 in all, and every one must still come out.
    AppendLogText(feeds.c_str());
    std::string expected = "0:";
    for (int i = 0; i < 255; ++i)
        expected += kCrLf;
    EXPECT_EQ(log.Read(), expected);
}

TEST(Log, FormatAppendsLineFeedAndBoundsOversizedText) {
    LogCapture log;
    std::string thousand(1000, 'k');
    EXPECT_EQ(AppendLogFormat("%s", thousand.c_str()), -1);
    EXPECT_EQ(log.Read(), "0:" + thousand + kCrLf);
    log.Restart();
    std::string huge(5000, 'h');
    EXPECT_EQ(AppendLogFormat("%s", huge.c_str()), -1);
    // The 5000 bytes are cut to 1022, and with the appended CR LF the line holds 1024 bytes. In
    // the next case, 1021 plain bytes put the lead byte of 表 at the bound, so the whole character
    // is dropped.
    EXPECT_EQ(log.Read(), "0:" + std::string(1022, 'h') + kCrLf);
    // A two-byte character cut in half at the bound is dropped whole.
    log.Restart();
    std::string jp = std::string(1021, 'j') + "表";
    AppendLogFormat("%s", jp.c_str());
    EXPECT_EQ(log.Read(), "0:" + std::string(1021, 'j') + kCrLf);
}

TEST(Log, IndentNeverGoesBelowZero) {
    LogCapture log;
    DecreaseLogIndent();
    EXPECT_EQ(g_logState.indent, 0);
    IncreaseLogIndent();
    DecreaseLogIndent();
    // The second decrease meets zero and is held there.
    DecreaseLogIndent();
    EXPECT_EQ(g_logState.indent, 0);
}

TEST(Log, NothingIsWrittenBeforeTheFolderIsKnown) {
    LogCapture log;
    g_logState.folder[0] = 0;
    EXPECT_EQ(AppendLogText("lost\n"), -1);
    EXPECT_EQ(log.Read(), "");
}

TEST(Log, CreationEmptiesTheFileAndDebugOutputMirrorsIt) {
    LogCapture log;
    AppendLogText("old\n");
    log.Restart();
    TestCaptureDebugOutput(TRUE);
    IncreaseLogIndent();
    AppendLogText("one\n");
    AppendLogFormat("%d", 2);
    std::string debug = TestTakeDebugOutput();
    TestCaptureDebugOutput(FALSE);
    EXPECT_EQ(log.Read(), "0:\tone\r\n0:\t2\r\n");
    // The debug mirror receives exactly the file's bytes, with prefixes, tabs and CR LF.
    EXPECT_EQ(debug, log.Read());
}
} // namespace
