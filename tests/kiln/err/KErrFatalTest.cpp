// The fatal report: its texts for every line selector, the answers, and reports that must not nest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "TempRegistry.h"
#include "kiln/err/KErr.h"
#include "kiln/err/KErrFatalInternal.h"
#include "kiln/util/KReg.h"
#include "platform/PlatMessageBox.h"
#include "platform/PlatFile.h"

namespace {

// A box that records what it was shown and gives a chosen answer.
struct SEEN {
  // Copies rather than pointers, so a test can still read them after KErrShowFatal has returned.
  std::string text, caption;
  uint32_t style = 0;
  int calls = 0;
};
// Holds the latest box only, except that calls adds up over a test. SetUp clears it, so counts
// start from zero in each test.
SEEN g_seen;
int g_answer = PLAT_IDNO;

int RecordingBox(const char *text, const char *caption, uint32_t style) {
  g_seen.text = text;
  g_seen.caption = caption;
  g_seen.style = style;
  ++g_seen.calls;
  return g_answer;
}

class KErrFatal : public ::testing::Test {
 protected:
  // No is the default answer because a report that asks then returns 1 and the test carries on;
  // Yes or OK would end the whole test process.
  void SetUp() override {
    g_seen = SEEN();
    g_answer = PLAT_IDNO;
    PlatSetMessageBox(RecordingBox);
  }
  // The box and the debugger hooks are process-wide, so both are put back here, or a later test
  // would run with this one's.
  void TearDown() override {
    PlatSetMessageBox(nullptr);
    KErrFatalSetDebuggerHooks(nullptr);
  }
  // Shows an asking report answered No, returning the debugger line.
  std::string Report(uint32_t code, const char *tag, int32_t line, const char *extra) {
    // The debugger line goes to standard error, so the capture has to begin before the report and
    // be collected after it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(KErrShowFatal(code, tag, line, extra, 1, 3), 1);
    return testing::internal::GetCapturedStderr();
  }
};

// Returns what follows the program line, so comparisons don't depend on where the test executable
// lies. If there is no such line, both searches give npos and the result is empty.
std::string BoxTail(const std::string &text) {
  size_t program = text.find("Program:\t");
  size_t end = text.find('\n', program);
  return end == std::string::npos ? "" : text.substr(end + 1);
}

}  // namespace

TEST_F(KErrFatal, TheTagLineFollowsTheLineSelector) {
  // Positive lines appear in both outputs; 0 and -7 appear in the box, but the debugger line drops
  // the number. Selectors -2 and -3 unwrap a decorated type name: .?AUFILEREC@@ loses .?AU and @@
  // to give FILEREC, and with -3 .?AUQUEUE__@@ loses the underscores too, giving QUEUE. A name
  // without that wrapping, such as .D, is shown once as it is. Selector -4 and real line numbers
  // never unwrap. An empty or null tag leaves the tag lines out altogether.
  struct Case {
    const char *tag;
    int32_t line;
    const char *tagLine;   // the box's line(s) for the tag
    const char *debugger;  // the start of the debugger line
  } cases[] = {
      {"KFile", 1514, "File:\tKFile\nLine:\t1514\n", "KFile(1514) : error 130: "},
      {"KFile", 0, "File:\tKFile\nLine:\t0\n", "KFile : error 130: "},
      {"KFile", -7, "File:\tKFile\nLine:\t-7\n", "KFile : error 130: "},
      {"KMemHeapAlloc()", -1, "Function:\tKMemHeapAlloc()\n", "KMemHeapAlloc() : error 130: "},
      {".?AUFILEREC@@", -2, "Object:\tFILEREC (.?AUFILEREC@@)\n", "FILEREC (.?AUFILEREC@@) : error"},
      {".?AUFILEREC@@", 5, "File:\t.?AUFILEREC@@\nLine:\t5\n", ".?AUFILEREC@@(5) : error"},
      {".?AUQUEUE__@@", -3, "Handle:\tQUEUE (.?AUQUEUE__@@)\n", "QUEUE (.?AUQUEUE__@@) : error"},
      {".?AUX@@", -4, "File:\t.?AUX@@\n", ".?AUX@@ : error"},
      {".D", -2, "Object:\t.D\n", ".D : error"},
      {"HKARCHIVE", -3, "Handle:\tHKARCHIVE\n", "HKARCHIVE : error"},
      {"patch.rxa", -4, "File:\tpatch.rxa\n", "patch.rxa : error"},
      {"", 9, "", "(9) : error 130: "},
      {nullptr, -2, "", " : error 130: "},
  };
  for (const Case &c : cases) {
    std::string debugger = Report(0x85100082, c.tag, c.line, nullptr);
    // rfind from position 0 can match only at the start, so this is a prefix test. The 130 is the
    // low 16 bits of the code, 0x0082.
    EXPECT_EQ(debugger.rfind(c.debugger, 0), 0u) << debugger;
    // With no extra text its place stays empty, which leaves three newlines in a row before the
    // question.
    EXPECT_EQ(BoxTail(g_seen.text), std::string(c.tagLine) + "\n\n\nDo you wish to terminate the application?")
        << (c.tag ? c.tag : "(null)") << " " << c.line;
  }
}

TEST_F(KErrFatal, TheWholeBoxForAHandleLeftOpen) {
  std::string debugger = Report(KILN_ERROR_HANDLE_LEAK, "HKARCHIVE", -3, nullptr);
  // The description brings its own \r\n, so the single newline added after it in head makes the
  // blank line above Program. The debugger line ends with the description and adds nothing.
  const std::string description = "A resource handle was obtained but never released.\r\n";
  EXPECT_EQ(debugger, "HKARCHIVE : error 127: " + description);
  std::string text = g_seen.text;
  std::string head = "This application has encountered a critical error:\n\n" + description + "\nProgram:\t";
  ASSERT_EQ(text.rfind(head, 0), 0u) << text;
  std::string program = text.substr(head.size(), text.find('\n', head.size()) - head.size());
  char exe[PLAT_MAX_PATH];
  ASSERT_TRUE(PlatPathExecutable(exe, sizeof exe));
  EXPECT_EQ(program, exe);  // the whole path, in the system's form
  EXPECT_NE(program.find("test_kiln_err"), std::string::npos);
  EXPECT_EQ(BoxTail(text), "Handle:\tHKARCHIVE\n\n\n\nDo you wish to terminate the application?");
  EXPECT_EQ(g_seen.caption, "test_kiln_err");
  EXPECT_EQ(g_seen.style, PLAT_MB_YESNOCANCEL | PLAT_MB_ICONERROR | PLAT_MB_TASKMODAL |
                              PLAT_MB_SETFOREGROUND | PLAT_MB_TOPMOST);
}

TEST_F(KErrFatal, ExtraTextAndDescriptions) {
  // An assertion's extra text is labelled Expr and sits directly under the Line row; for the other
  // codes it stands unlabelled after a blank line.
  Report(KILN_ERROR_ASSERTION, "KFile", 10, "count > 0");
  EXPECT_NE(g_seen.text.find("critical error:\n\nASSERTION!\r\n\n"), std::string::npos);
  EXPECT_NE(g_seen.text.find("Line:\t10\nExpr:\tcount > 0\n\nDo you"), std::string::npos);
  Report(KILN_ERROR_FILE_CORRUPT, "patch.rxa", -4, "more words");
  EXPECT_NE(g_seen.text.find("File:\tpatch.rxa\n\nmore words\n\nDo you"), std::string::npos);
  std::string debugger = Report(0x85100082, "KFile", 1, nullptr);  // no row in the table
  EXPECT_NE(g_seen.text.find("critical error:\n\nERROR #130 (0x85100082)\n"), std::string::npos);
  EXPECT_EQ(debugger, "KFile(1) : error 130: ERROR #130 (0x85100082)\n");
}

TEST_F(KErrFatal, EveryPieceIsCutToItsBuffer) {
  std::string longTag(600, 't'), longExtra(2000, 'x');
  Report(8, longTag.c_str(), -1, longExtra.c_str());
  // A 1024-byte buffer holds 1023 characters and the terminator; likewise the 600-character tag is
  // cut to 255, what 256 bytes hold.
  EXPECT_EQ(g_seen.text.size(), 1023u);
  EXPECT_NE(g_seen.text.find("Function:\t" + std::string(255, 't') + "\n"), std::string::npos);
}

TEST_F(KErrFatal, NoLetsTheProcessGoOnAndTheNextReportShows) {
  EXPECT_EQ(KErrShowFatal(8, "KFile", 1, nullptr, 1, 3), 1);
  // The first report must lift the suppression when it returns, or this one would give 0 and calls
  // would stay at 1.
  EXPECT_EQ(KErrShowFatal(8, "KFile", 2, nullptr, 1, 3), 1);
  EXPECT_EQ(g_seen.calls, 2);
}

namespace {

// Starts at -1 so that the 0 of a suppressed report can be told from an inner call that never ran.
int g_nestedResult = -1;
// Reports from inside the box, on the same thread. Were the inner report shown, it would call this
// function again without end.
int NestingBox(const char *, const char *, uint32_t) {
  g_nestedResult = KErrShowFatal(8, "Inner", 1, nullptr, 1, 3);
  return PLAT_IDNO;
}

std::atomic<int> g_lookupDone{0};
int WaitingBox(const char *, const char *, uint32_t) {
  std::thread lookup([] {
    char text[256];
    KErrCodeText(2, text, sizeof text);
    g_lookupDone = 1;
  });
  // Gives the lookup ample time to finish if nothing holds it back, so a zero flag afterwards
  // means it is blocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int doneWhileShown = g_lookupDone.load();
  // Joining here would deadlock: the lookup waits for the report to finish, and the report waits
  // for this box. The thread uses only its own buffer and a global, so it may outlive this call.
  lookup.detach();
  return doneWhileShown ? PLAT_IDOK : PLAT_IDNO;  // OK would end the test process: a failure
}

}  // namespace

TEST_F(KErrFatal, AReportDuringAReportIsSuppressed) {
  PlatSetMessageBox(NestingBox);
  EXPECT_EQ(KErrShowFatal(8, "Outer", 1, nullptr, 1, 3), 1);
  EXPECT_EQ(g_nestedResult, 0);
}

TEST_F(KErrFatal, TextLookupsWaitWhileTheBoxIsShown) {
  char warm[256];
  KErrCodeText(2, warm, sizeof warm);  // the module lock exists
  PlatSetMessageBox(WaitingBox);
  EXPECT_EQ(KErrShowFatal(8, "KFile", 1, nullptr, 1, 3), 1);
  // Allows up to 100 times 10 ms, one second, for the detached lookup to get through once the
  // report has ended.
  for (int i = 0; i < 100 && !g_lookupDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(g_lookupDone.load(), 1);
}

namespace {

bool Attached() { return true; }
bool NotAttached() { return false; }
void Breakpoint() {
  fputs("breakpoint taken\n", stderr);
  fflush(stderr);  // the process ends without flushing, and stderr need not be unbuffered
}

// Runs in the child process of a death test, so the globals it changes there don't reach the other
// tests. The debugger's presence is faked, which keeps the outcome the same when the tests
// themselves run under one.
void ReportAnswered(int answer, int ask, bool debugger) {
  PlatSetMessageBox(RecordingBox);
  g_answer = answer;
  KERRDEBUGGERHOOKS hooks = {debugger ? Attached : NotAttached, Breakpoint};
  KErrFatalSetDebuggerHooks(&hooks);
  KErrShowFatal(8, "KFile", 1, nullptr, ask, 42);
  fputs("still running\n", stderr);
}

}  // namespace

TEST_F(KErrFatal, AnswersThatEndTheProcess) {
  using ::testing::ExitedWithCode;
  // The pattern is matched against the child's standard error, where the debugger line reads
  // "KFile(1) : error 8: ". An empty pattern accepts any output, leaving only the exit code to
  // check.
  EXPECT_EXIT(ReportAnswered(PLAT_IDOK, 0, false), ExitedWithCode(42), "error 8");
  EXPECT_EXIT(ReportAnswered(PLAT_IDYES, 1, false), ExitedWithCode(42), "");
  EXPECT_EXIT(ReportAnswered(0, 1, false), ExitedWithCode(42), "");  // the box did not appear
  EXPECT_EXIT(ReportAnswered(PLAT_IDNO, 0, false), ExitedWithCode(42), "");  // No was not offered
  EXPECT_EXIT(ReportAnswered(PLAT_IDCANCEL, 0, false), ExitedWithCode(42), "");
  // Cancel on an asking report takes the breakpoint when a debugger is attached; the process still
  // ends with the report's code afterwards.
  EXPECT_EXIT(ReportAnswered(PLAT_IDCANCEL, 1, true), ExitedWithCode(42), "breakpoint taken");
}

TEST_F(KErrFatal, OkWithoutAskingRunsNothingAfterTheCall) {
  // The terminate skips exit handlers and buffered output: "still running" never appears.
  EXPECT_EXIT(ReportAnswered(PLAT_IDOK, 0, false), ::testing::ExitedWithCode(42),
              ::testing::Not(::testing::HasSubstr("still running")));
}

// The switch is read at the first leak report and remembered, so a changed setting counts only
// after KErrHandleLeakForgetSwitch. While it is off the call returns 0 and no box appears.
TEST_F(KErrFatal, HandleLeaksAreReportedOnlyWithDebugMemory) {
  TempRegistry registry;
  KErrHandleLeakForgetSwitch();
  EXPECT_EQ(KErrReportHandleLeak("HKARCHIVE"), 0);
  EXPECT_EQ(g_seen.calls, 0);
  ASSERT_TRUE(KRegSetNumber("Internal", "Debug Memory", 0, 0));
  EXPECT_EQ(KErrReportHandleLeak("HKFILE"), 0);  // the switch was read once: still off
  KErrHandleLeakForgetSwitch();
  ASSERT_TRUE(KRegSetNumber("Internal", "Debug Memory", 0, 1));
  // The 1 is the recording box's No passed back, so both leaks are shown and the process goes on.
  EXPECT_EQ(KErrReportHandleLeak("HKFILE"), 1);
  EXPECT_EQ(KErrReportHandleLeak("HKARCHIVE"), 1);
  EXPECT_EQ(g_seen.calls, 2);
  EXPECT_NE(g_seen.text.find("Handle:\tHKARCHIVE\n"), std::string::npos);
  EXPECT_TRUE(g_seen.style & PLAT_MB_YESNOCANCEL);
  // Drops the remembered "on", which would otherwise carry over into later tests in this process.
  KErrHandleLeakForgetSwitch();
}
