// The dialog manager without a display: templates parsed and refused, dialog units, dialogs made
// headless from small templates of the tests' own and driven by keys and clicks, the edit box's
// line model, and icons. What each build carries as the program's own dialog 113 and icon 1 is
// tested beside that build's other tests (PlatDialogResourcePosixTest.cpp, win32/).
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/PlatDialog.h"
#include "platform/PlatError.h"
#include "platform/PlatResource.h"
#include "tests/support/DialogTemplateBytes.h"

namespace {

// A character cell of 6 x 13 pixels on a screen of 1024 x 768. Four horizontal or eight vertical
// dialog units make one cell, so 200 x 100 units become 300 x 163 pixels.
const PLATDIALOGMETRICS kMetrics = {6, 13, 1024, 768};

// What the procedure of a test dialog saw and how it answers.
struct PROCLOG {
  // Message and wParam in order of arrival. lParam is left out here; the one of the init message
  // is kept in initParam.
  std::vector<std::pair<uint32_t, uintptr_t>> messages;
  std::vector<int> commands;
  // Nonzero lets the dialog manager give the focus to the first tab stop; 0 leaves the focus as
  // the procedure set it.
  intptr_t initAnswer = 1;
  // The id in a command is a 16-bit low word, so the initial -1 matches none of them and the
  // dialog stays open.
  int endOn = -1;  // a command id that ends the dialog with the id as its result
  intptr_t initParam = 0;
};

// Global because the dialog procedure is a plain function with no pointer to the fixture. A test
// that wants other answers to the init message must set them before Open, since that message
// arrives while the dialog is being created.
PROCLOG g_log;

// Records what arrives and answers from g_log. The answer matters to the callers: initAnswer
// decides about the first focus, and the 1 for a command is what PlatDialogSendCommand hands back
// to its caller.
intptr_t TestProc(PLATWINDOW dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  g_log.messages.push_back({message, wParam});
  if (message == PLAT_WM_INITDIALOG) {
    g_log.initParam = lParam;
    return g_log.initAnswer;
  }
  if (message == PLAT_WM_COMMAND) {
    // A command carries the control's id in the low word of wParam and the notification in the
    // high word. Key presses, clicks and PlatDialogSendCommand all pass through these checks, so
    // they must build wParam alike.
    EXPECT_EQ(lParam, 0);
    EXPECT_EQ(PlatHighWord(wParam), PLAT_BN_CLICKED);
    g_log.commands.push_back(PlatLowWord(wParam));
    // The command is recorded before the dialog is ended, so the ending command is in the log too.
    // Ending happens from inside the procedure, while the press is still being handled.
    if (PlatLowWord(wParam) == g_log.endOn) PlatDialogEnd(dialog, g_log.endOn);
    return 1;
  }
  return 0;
}

// Controls of the keyboard template, by id.
enum : uint16_t {
  kDefault = 10,
  kPlain = 11,
  kLog = 12,
  kFrame = 13,
  kNoTabStop = 14,
  kHidden = 15,
  kDisabled = 16,
};

// Every kind of control, and each reason for a control to be left out of the tab order.
TESTDIALOG KeyboardDialog() {
  TESTDIALOG dialog = {PLAT_WS_POPUP | PLAT_WS_CAPTION | PLAT_DS_SETFONT, 10, 20, 200, 100, 8,
                       "MS Sans Serif", "Keys", {}};
  // The order is part of the contract: it is the tab order, and tests change controls by index (0
  // the default button, 1 the plain one, 2 the edit box, 7 the hidden one). The damage tests also
  // count on there being nine controls.
  dialog.items = {
      TestDefaultButton(kDefault, 10, 10, 50, 14, "&Default"),
      TestButton(kPlain, 70, 10, 50, 14, "&Plain"),
      TestEdit(kLog, 10, 30, 180, 40),
      TestStatic(10, 75, 100, 8, "static"),
      TestGroup(kFrame, 5, 5, 190, 90, "Frame"),
      TestButton(PLAT_IDCANCEL, 130, 10, 50, 14, "Cancel"),
      TestButton(kNoTabStop, 10, 80, 20, 10, "no stop", 0),
      TestButton(kHidden, 40, 80, 20, 10, "hidden"),
      TestButton(kDisabled, 70, 80, 20, 10, "disabled", PLAT_WS_TABSTOP | PLAT_WS_DISABLED),
  };
  // Clears the visible bit alone, so this button is still enabled and only its being hidden keeps
  // it out of the tab order.
  dialog.items[7].style &= ~PLAT_WS_VISIBLE;
  return dialog;
}

// Holds one headless dialog at a time together with the resources it was made from. Open may be
// called again within a test, which replaces both; TearDown destroys whatever dialog is left
// before the members go.
class PlatDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { g_log = PROCLOG(); }
  // A test that destroys the dialog itself must set dialog_ to null, or this would pass on a dead
  // handle.
  void TearDown() override {
    if (dialog_) PlatDialogDestroy(dialog_);
  }

  // Installs the template as dialog 100 and creates it headless.
  void Open(const TESTDIALOG &dialog, const PLATDIALOGMETRICS *metrics = &kMetrics) {
    // The old dialog goes before the resources it was created from are replaced. g_log is not
    // touched here, so what an earlier dialog logged stays until the test clears it.
    if (dialog_) PlatDialogDestroy(dialog_);
    dialog_ = nullptr;
    // The assignment builds the new set and then destroys the old one, so Install below runs when
    // the old set is already gone.
    resources_ = std::make_unique<TestResources>();
    resources_->Add(PLAT_RT_DIALOG, 100, TestDialogBytes(dialog));
    resources_->Install();
    // 77 is an arbitrary mark that must come back as the lParam of the init message. The procedure
    // already runs during this call.
    dialog_ = PlatDialogCreateHeadless(nullptr, PlatResourceId(100), TestProc, 77, metrics);
    ASSERT_NE(dialog_, nullptr) << "last error " << PlatGetLastError();
  }

  PLATWINDOW Item(int id) { return PlatDialogGetItem(dialog_, id); }

  // Gives -1 when no control has the focus, which keeps that case apart from the ids the template
  // uses.
  int FocusId() {
    PLATWINDOW focus = PlatDialogGetFocus(dialog_);
    return focus ? PlatWindowGetId(focus) : -1;
  }

  std::string Text(PLATWINDOW window) {
    // The buffer takes 65535 characters and the terminator. The call returns the length without
    // the terminator, and resizing to it drops the unused rest.
    std::string text(1 << 16, '\0');
    text.resize(PlatWindowGetText(window, &text[0], static_cast<uint32_t>(text.size())));
    return text;
  }

  PLATRECT Rect(PLATWINDOW window) {
    // Filled with -1 so that a failed call cannot pass for a real rectangle at 0,0.
    PLATRECT rect = {-1, -1, -1, -1};
    EXPECT_TRUE(PlatWindowGetRect(window, &rect));
    return rect;
  }

  std::unique_ptr<TestResources> resources_;
  PLATWINDOW dialog_ = nullptr;
};

// One distance in dialog units and its pixels under two character cells. Horizontal units are
// quarters of the cell's width and vertical ones eighths of its height.
struct DLUCASE {
  int32_t units;
  int32_t x6, y13;  // with 6 x 13
  int32_t x7, y16;  // with 7 x 16
};

TEST(PlatDialogUnits, RoundToTheNearestPixelWithHalvesAwayFromZero) {
  const PLATDIALOGMETRICS small = {6, 13, 1024, 768};
  const PLATDIALOGMETRICS large = {7, 16, 1280, 1024};
  // Row 353 worked through: 353 * 6 / 4 = 529.5 gives 530, and 353 * 13 / 8 = 573.6 gives 574. The
  // exact halves are the rows that tell rounding away from zero from cutting off or rounding to
  // even.
  const DLUCASE cases[] = {
      {0, 0, 0, 0, 0},
      {1, 2, 2, 2, 2},           // 1.5 and 1.625; 1.75 and 2
      {2, 3, 3, 4, 4},           // 3 and 3.25; 3.5 and 4
      {4, 6, 7, 7, 8},           // 6 and 6.5; 7 and 8
      {-1, -2, -2, -2, -2},      // halves go away from zero on the negative side too
      {-2, -3, -3, -4, -4},
      {-4, -6, -7, -7, -8},
      {353, 530, 574, 618, 706}, // 529.5, 573.6; 617.75, 706
      {239, 359, 388, 418, 478}, // 358.5, 388.4; 418.25, 478
      {32767, 49151, 53246, 57342, 65534},
  };
  for (const DLUCASE &c : cases) {
    SCOPED_TRACE(c.units);
    EXPECT_EQ(PlatDialogUnitsToPixelsX(c.units, &small), c.x6);
    EXPECT_EQ(PlatDialogUnitsToPixelsY(c.units, &small), c.y13);
    EXPECT_EQ(PlatDialogUnitsToPixelsX(c.units, &large), c.x7);
    EXPECT_EQ(PlatDialogUnitsToPixelsY(c.units, &large), c.y16);
  }
  // 8 * INT32_MAX / 4 is twice what an int32_t holds. The answer is then -1, as with MulDiv on
  // Windows, so a caller cannot tell overflow from a true -1 by the value alone.
  const PLATDIALOGMETRICS huge = {INT32_MAX, INT32_MAX, 1, 1};
  EXPECT_EQ(PlatDialogUnitsToPixelsX(8, &huge), -1);
  // Cleared first so that an error left by an earlier call cannot satisfy the check. The other
  // tests do the same for the same reason.
  PlatSetLastError(0);
  EXPECT_EQ(PlatDialogUnitsToPixelsX(4, nullptr), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
}

// Builds the bytes from a known description, parses them and compares field by field, so the byte
// builder and the parser must agree on the layout.
TEST(PlatDialogTemplateParse, ReadsEveryFieldAndPointsIntoTheBytes) {
  TESTDIALOG source = KeyboardDialog();
  // Positions are signed: a negative x of the dialog or y of a control is legal, unlike a negative
  // size, which the damage test expects to be refused.
  source.x = -3;
  source.items[1].y = -7;
  std::string bytes = TestDialogBytes(source);
  PLATDIALOGTEMPLATE dialog;
  ASSERT_TRUE(PlatDialogTemplateParse(bytes.data(), static_cast<uint32_t>(bytes.size()), &dialog));
  EXPECT_EQ(dialog.style, source.style);
  EXPECT_EQ(dialog.x, -3);
  EXPECT_EQ(dialog.y, 20);
  EXPECT_EQ(dialog.cx, 200);
  EXPECT_EQ(dialog.cy, 100);
  EXPECT_EQ(dialog.pointSize, 8);
  EXPECT_STREQ(dialog.font, "MS Sans Serif");
  EXPECT_STREQ(dialog.caption, "Keys");
  ASSERT_EQ(dialog.itemCount, source.items.size());
  for (size_t i = 0; i < source.items.size(); ++i) {
    SCOPED_TRACE(i);
    const PLATDIALOGITEMTEMPLATE &item = dialog.items[i];
    EXPECT_EQ(item.style, source.items[i].style);
    EXPECT_EQ(item.controlClass, source.items[i].controlClass);
    EXPECT_EQ(item.id, source.items[i].id);
    EXPECT_EQ(item.x, source.items[i].x);
    EXPECT_EQ(item.y, source.items[i].y);
    EXPECT_EQ(item.cx, source.items[i].cx);
    EXPECT_EQ(item.cy, source.items[i].cy);
    EXPECT_EQ(item.text, source.items[i].text);
    // The text must lie inside the buffer that was parsed. The parsed template therefore owns no
    // texts, and the bytes have to outlive it.
    EXPECT_GE(item.text, bytes.data());
    EXPECT_LT(item.text, bytes.data() + bytes.size());
  }
}

// A copy of bytes in a block of exactly their size, so that a read past the end is caught by the
// address sanitizer instead of landing in the caller's string.
int ParseExact(const std::string &bytes, PLATDIALOGTEMPLATE *dialog) {
  // Empty input still gets a block, so the parser sees a valid pointer with length 0. That is
  // damaged data, not a bad parameter, which is the error for a null pointer.
  std::unique_ptr<char[]> exact(new char[bytes.size() + (bytes.empty() ? 1 : 0)]);
  memcpy(exact.get(), bytes.data(), bytes.size());
  return PlatDialogTemplateParse(exact.get(), static_cast<uint32_t>(bytes.size()), dialog);
}

struct DAMAGE {
  const char *what;
  std::string bytes;
};

// Damages a good template in one way at a time and expects ERROR_INVALID_DATA with the output
// cleared. The cases come from patched bytes, from rebuilt templates and from cutting the bytes
// short.
TEST(PlatDialogTemplateParse, RefusesDamagedTemplatesWithoutReadingPastThem) {
  TESTDIALOG source = KeyboardDialog();
  const std::string good = TestDialogBytes(source);
  // Offsets in the layout: the header is 22 bytes, then the font and caption texts.
  const size_t fontAt = 22, captionAt = fontAt + 2 + source.font.size() + 1;
  // A text is a 2-byte length, its characters and a NUL. With the 13 characters of the font the
  // caption starts at 22 + 2 + 13 + 1 = 38, and with the 4 of "Keys" the first control at 38 + 2 +
  // 4 + 1 = 45.
  const size_t firstItem = captionAt + 2 + source.caption.size() + 1;

  // Overwrites bytes in a copy without changing its length. Numbers in the layout have their low
  // byte first, so {10, 0} at offset 6 makes the control count 10.
  auto patched = [&](size_t at, std::initializer_list<unsigned char> values) {
    std::string bytes = good;
    for (unsigned char value : values) bytes[at++] = static_cast<char>(value);
    return bytes;
  };
  // Goes through the byte builder again, so that count and layout are right and the added control
  // is the one thing to refuse.
  auto withItem = [&](TESTITEM item) {
    TESTDIALOG changed = source;
    changed.items.push_back(item);
    return TestDialogBytes(changed);
  };
  TESTDIALOG tooMany = source;
  // Stops at one control more than PLAT_DIALOG_MAX_ITEMS, the smallest number that must be
  // refused.
  while (tooMany.items.size() <= PLAT_DIALOG_MAX_ITEMS) {
    tooMany.items.push_back(TestStatic(0, 0, 1, 1, "x"));
  }
  TESTDIALOG negativeWindow = source;
  negativeWindow.cy = -1;

  // The template really has nine controls: a count of 10 runs off the end, and a count of 8 leaves
  // bytes over, which is refused as well. In the caption, captionAt + 2 is the 'K', so the NUL
  // lands on the 'e'. The class of a control sits 4 bytes in, behind its style.
  const DAMAGE cases[] = {
      {"empty", ""},
      {"another signature", patched(0, {'K', 'D', 'L', 'X'})},
      {"another version", patched(4, {2, 0})},
      {"more controls than the bytes hold", patched(6, {10, 0})},
      {"fewer controls than the bytes hold", patched(6, {8, 0})},
      {"more than the most controls", TestDialogBytes(tooMany)},
      {"a negative window height", TestDialogBytes(negativeWindow)},
      {"a font length past the end", patched(fontAt, {0xFF, 0xFF})},
      {"a font without its terminator", patched(fontAt + 2 + source.font.size(), {'!'})},
      {"a NUL inside the caption", patched(captionAt + 3, {0})},
      {"an unknown class", patched(firstItem + 4, {0x83, 0})},
      {"a check box", withItem({PLAT_CLASS_BUTTON, kTestChild | 2, 50, 0, 0, 9, 9, "x"})},
      {"a centred static", withItem({PLAT_CLASS_STATIC, kTestChild | 1, 51, 0, 0, 9, 9, "x"})},
      {"a negative control width", withItem(TestButton(52, 0, 0, -1, 9, "x"))},
      {"a byte after the last control", good + std::string(1, '\0')},
  };
  for (const DAMAGE &c : cases) {
    SCOPED_TRACE(c.what);
    PLATDIALOGTEMPLATE dialog;
    // A value the parser would not leave by chance: the 0 expected below shows that a refused
    // template clears the output.
    dialog.itemCount = 99;
    PlatSetLastError(0);
    EXPECT_FALSE(ParseExact(c.bytes, &dialog));
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_DATA);
    EXPECT_EQ(dialog.itemCount, 0u);
    EXPECT_EQ(dialog.caption, nullptr);
  }
  // Every cut short of the whole template is damage.
  for (size_t size = 0; size < good.size(); ++size) {
    SCOPED_TRACE(size);
    PLATDIALOGTEMPLATE dialog;
    EXPECT_FALSE(ParseExact(good.substr(0, size), &dialog));
  }
  PLATDIALOGTEMPLATE dialog;
  // The counterpart to the refusals: the same bytes uncut are accepted through the same helper.
  EXPECT_TRUE(ParseExact(good, &dialog));

  PlatSetLastError(0);
  EXPECT_FALSE(PlatDialogTemplateParse(nullptr, 10, &dialog));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(PlatDialogTemplateParse(good.data(), static_cast<uint32_t>(good.size()), nullptr));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
}

// Separates the three ways a load can fail: no resource of that type and id, a resource whose
// bytes do not parse, and an id that is no id.
TEST(PlatDialogTemplateLoad, FindsTheDialogTypeOnly) {
  TestResources resources;
  resources.Add(PLAT_RT_DIALOG, 100, TestDialogBytes(KeyboardDialog()));
  // Perfectly good dialog bytes under the icon type, so failing to find 101 can be due to its type
  // and not to its content.
  resources.Add(PLAT_RT_ICON, 101, TestDialogBytes(KeyboardDialog()));
  // Just the signature: the lookup succeeds and the parser then refuses it, hence
  // ERROR_INVALID_DATA below instead of a name that was not found.
  resources.Add(PLAT_RT_DIALOG, 102, "KDLG");
  resources.Install();
  PLATDIALOGTEMPLATE dialog;
  // The text "#100" names the same resource as the number 100.
  EXPECT_TRUE(PlatDialogTemplateLoad(nullptr, "#100", &dialog));
  EXPECT_STREQ(dialog.caption, "Keys");
  EXPECT_FALSE(PlatDialogTemplateLoad(nullptr, PlatResourceId(101), &dialog));
  EXPECT_EQ(PlatGetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_FALSE(PlatDialogTemplateLoad(nullptr, PlatResourceId(102), &dialog));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_DATA);
  EXPECT_FALSE(PlatDialogTemplateLoad(nullptr, PlatResourceId(0), &dialog));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);

  PlatSetLastError(0);
  EXPECT_EQ(PlatDialogCreateHeadless(nullptr, PlatResourceId(102), TestProc, 0, nullptr), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_DATA);
  // Template 100 is good, so here the missing procedure, and below the character height of 0, must
  // be what is refused.
  EXPECT_EQ(PlatDialogCreateHeadless(nullptr, PlatResourceId(100), nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  const PLATDIALOGMETRICS flat = {6, 0, 1024, 768};
  EXPECT_EQ(PlatDialogCreateHeadless(nullptr, PlatResourceId(100), TestProc, 0, &flat), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
}

// A dialog in units with the metrics to place it by, and the window rectangle expected in pixels.
// Right and bottom are left plus width and top plus height.
struct PLACECASE {
  const char *what;
  uint32_t style;
  int16_t x, y, cx, cy;
  PLATDIALOGMETRICS metrics;
  PLATRECT window;
};

TEST_F(PlatDialogTest, PlacesTheWindowAndItsControlsInPixels) {
  // In the first row 10,20 becomes 15 and 32.5, rounded to 33. Centred, left is (1024 - 300) / 2 =
  // 362 and top (768 - 163) / 2 = 302.5, cut to 302; the template's own position is ignored. On
  // the 200 x 100 screen both would be negative and are held at 0, so the top left corner stays in
  // sight.
  const PLACECASE cases[] = {
      // 200 x 100 units are 300 x 163 pixels with 6 x 13, 350 x 200 with 7 x 16.
      {"at its place", 0, 10, 20, 200, 100, {6, 13, 1024, 768}, {15, 33, 315, 196}},
      {"centred", PLAT_DS_CENTER, 10, 20, 200, 100, {6, 13, 1024, 768}, {362, 302, 662, 465}},
      {"centred, other metrics", PLAT_DS_CENTER, 0, 0, 200, 100, {7, 16, 1280, 1024},
       {465, 412, 815, 612}},
      {"larger than the screen", PLAT_DS_CENTER, 0, 0, 200, 100, {6, 13, 200, 100},
       {0, 0, 300, 163}},
  };
  for (const PLACECASE &c : cases) {
    SCOPED_TRACE(c.what);
    TESTDIALOG source = KeyboardDialog();
    source.style = PLAT_WS_POPUP | PLAT_WS_CAPTION | c.style;
    source.x = c.x;
    source.y = c.y;
    source.cx = c.cx;
    source.cy = c.cy;
    Open(source, &c.metrics);
    PLATRECT window = Rect(dialog_);
    EXPECT_EQ(window.left, c.window.left);
    EXPECT_EQ(window.top, c.window.top);
    EXPECT_EQ(window.right, c.window.right);
    EXPECT_EQ(window.bottom, c.window.bottom);
    // "&Plain" sits at 70,10 and is 50 x 14 units, relative to the client area.
    PLATRECT plain = Rect(Item(kPlain));
    int32_t x = PlatDialogUnitsToPixelsX(70, &c.metrics);
    int32_t y = PlatDialogUnitsToPixelsY(10, &c.metrics);
    EXPECT_EQ(plain.left, window.left + x);
    EXPECT_EQ(plain.top, window.top + y);
    // Position and size are rounded separately and then added. With a cell 7 wide, 70 units give
    // 123 and 50 give 88, so the right edge is 211 from the window's left, while converting 120
    // units at once would give 210.
    EXPECT_EQ(plain.right, window.left + x + PlatDialogUnitsToPixelsX(50, &c.metrics));
    EXPECT_EQ(plain.bottom, window.top + y + PlatDialogUnitsToPixelsY(14, &c.metrics));
  }
}

TEST_F(PlatDialogTest, InitialisesWithTheParameterAndTheFocusOnTheFirstTabStop) {
  Open(KeyboardDialog());
  // Must stop the test here if nothing was logged, because the next line reads the first entry.
  ASSERT_FALSE(g_log.messages.empty());
  EXPECT_EQ(g_log.messages[0].first, PLAT_WM_INITDIALOG);
  EXPECT_EQ(g_log.initParam, 77);
  EXPECT_EQ(FocusId(), kDefault);
  EXPECT_TRUE(PlatWindowIsVisible(dialog_));
  EXPECT_TRUE(PlatWindowIsVisible(Item(kPlain)));
  EXPECT_FALSE(PlatWindowIsVisible(Item(kHidden)));
  EXPECT_FALSE(PlatWindowIsEnabled(Item(kDisabled)));
  // Hidden and disabled are separate states: hiding a control does not disable it.
  EXPECT_TRUE(PlatWindowIsEnabled(Item(kHidden)));

  // A procedure that answers 0 has set the focus itself (here: nowhere).
  g_log = PROCLOG();
  // Set before Open, because the answer is asked for during creation.
  g_log.initAnswer = 0;
  Open(KeyboardDialog());
  EXPECT_EQ(PlatDialogGetFocus(dialog_), nullptr);

  // Hidden and disabled controls are passed over for the first focus too.
  TESTDIALOG source = KeyboardDialog();
  // With the default button disabled and the plain one hidden, the edit box is the first tab stop
  // left.
  source.items[0].style |= PLAT_WS_DISABLED;
  source.items[1].style &= ~PLAT_WS_VISIBLE;
  g_log = PROCLOG();
  Open(source);
  EXPECT_EQ(FocusId(), kLog);
}

TEST_F(PlatDialogTest, TabCyclesThroughVisibleEnabledTabStopsInTemplateOrder) {
  Open(KeyboardDialog());
  // Focusing the dialog itself takes the focus from its controls. From there Tab goes to the first
  // tab stop and Shift+Tab to the last, as the two lists below expect.
  PlatWindowSetFocus(dialog_);  // from nowhere
  // The repeated kDefault shows the wrap from Cancel back to the start. The button without a tab
  // stop, the hidden and the disabled one are passed over.
  const int forward[] = {kDefault, kPlain, kLog, PLAT_IDCANCEL, kDefault, kPlain};
  for (int id : forward) {
    EXPECT_TRUE(PlatDialogSendKey(dialog_, PLAT_VK_TAB, 0));
    EXPECT_EQ(FocusId(), id);
  }
  PlatWindowSetFocus(dialog_);
  const int backward[] = {PLAT_IDCANCEL, kLog, kPlain, kDefault, PLAT_IDCANCEL};
  for (int id : backward) {
    EXPECT_TRUE(PlatDialogSendKey(dialog_, PLAT_VK_TAB, PLAT_KEY_SHIFT));
    EXPECT_EQ(FocusId(), id);
  }
  // Tab presses nothing.
  EXPECT_TRUE(g_log.commands.empty());

  // Once a control is hidden or disabled the order closes over it.
  PlatWindowShow(Item(kLog), 0);
  PlatWindowEnable(Item(kHidden), 1);
  // The hidden button kept its tab stop, so showing it puts it back at its place in the template,
  // behind Cancel. From the plain button Tab now skips the hidden edit box to Cancel and then
  // reaches it.
  PlatWindowShow(Item(kHidden), 1);
  PlatWindowSetFocus(Item(kPlain));
  PlatDialogSendKey(dialog_, PLAT_VK_TAB, 0);
  EXPECT_EQ(FocusId(), PLAT_IDCANCEL);
  PlatDialogSendKey(dialog_, PLAT_VK_TAB, 0);
  EXPECT_EQ(FocusId(), kHidden);
}

// The focus must not stay on a control that cannot take keys. It goes to the dialog, not to the
// next control, and the following Tab starts from the first usable tab stop.
TEST_F(PlatDialogTest, HidingOrDisablingTheFocusGivesItToTheDialog) {
  Open(KeyboardDialog());
  ASSERT_EQ(FocusId(), kDefault);
  EXPECT_TRUE(PlatWindowShow(Item(kDefault), 0));
  EXPECT_EQ(PlatDialogGetFocus(dialog_), nullptr);
  EXPECT_TRUE(PlatDialogSendKey(dialog_, PLAT_VK_TAB, 0));
  EXPECT_EQ(FocusId(), kPlain);  // the first tab stop left

  EXPECT_FALSE(PlatWindowEnable(Item(kPlain), 0));  // it was enabled
  EXPECT_EQ(PlatDialogGetFocus(dialog_), nullptr);
  EXPECT_TRUE(PlatWindowEnable(Item(kPlain), 1));  // it was disabled
  EXPECT_EQ(PlatDialogGetFocus(dialog_), nullptr);  // enabling gives nothing back

  // Neither a hidden, a disabled, a static nor a group box takes it when asked.
  const int refusing[] = {kDefault, kDisabled, PLAT_ID_NONE, kFrame};
  for (int id : refusing) {
    SCOPED_TRACE(id);
    PlatSetLastError(0);
    // The call returns the control that had the focus before, so null means either a refusal or
    // that nothing had it. The last error tells the two apart; the calls after this loop show the
    // successful side.
    EXPECT_EQ(PlatWindowSetFocus(Item(id)), nullptr);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(PlatDialogGetFocus(dialog_), nullptr);
  }
  EXPECT_EQ(PlatWindowSetFocus(Item(kLog)), nullptr);  // nothing had it
  EXPECT_EQ(PlatWindowSetFocus(Item(kPlain)), Item(kLog));
}

struct KEYCASE {
  const char *what;
  int focus;               // the control focused first; 0: none
  int disable;             // a control disabled first; 0: none
  uint32_t key;
  std::vector<int> sent;   // the commands that must follow
};

TEST_F(PlatDialogTest, EscEnterAndSpacePressTheButtonsTheRulesName) {
  // Enter presses the focused button, and without one the default button. A disabled target is not
  // replaced by another: with the default button disabled Enter sends nothing. Space presses a
  // focused button and does nothing else here.
  const KEYCASE cases[] = {
      {"Esc", kDefault, 0, PLAT_VK_ESCAPE, {PLAT_IDCANCEL}},
      {"Esc, Cancel disabled", kDefault, PLAT_IDCANCEL, PLAT_VK_ESCAPE, {}},
      {"Enter on the default button", kDefault, 0, PLAT_VK_RETURN, {kDefault}},
      {"Enter on a focused plain button", kPlain, 0, PLAT_VK_RETURN, {kPlain}},
      {"Enter on Cancel", PLAT_IDCANCEL, 0, PLAT_VK_RETURN, {PLAT_IDCANCEL}},
      {"Enter in the edit box", kLog, 0, PLAT_VK_RETURN, {kDefault}},
      {"Enter without a focus", 0, 0, PLAT_VK_RETURN, {kDefault}},
      {"Enter, default disabled", kLog, kDefault, PLAT_VK_RETURN, {}},
      {"Space on a plain button", kPlain, 0, PLAT_VK_SPACE, {kPlain}},
      {"Space in the edit box", kLog, 0, PLAT_VK_SPACE, {}},
      {"Space without a focus", 0, 0, PLAT_VK_SPACE, {}},
  };
  for (const KEYCASE &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh dialog per row, so that a control disabled for one row is enabled again in the next.
    Open(KeyboardDialog());
    PlatWindowSetFocus(c.focus ? Item(c.focus) : dialog_);
    ASSERT_EQ(FocusId(), c.focus ? c.focus : -1);
    // Done after the focus is set. The rows disable a control other than the focused one, so the
    // focus checked above still holds when the key is sent.
    if (c.disable) PlatWindowEnable(Item(c.disable), 0);
    // Open does not clear the log, so the commands of the row before would still be in it.
    g_log.commands.clear();
    // The key counts as used in these rows exactly when it led to a command.
    EXPECT_EQ(PlatDialogSendKey(dialog_, c.key, 0) != 0, !c.sent.empty());
    EXPECT_EQ(g_log.commands, c.sent);
  }
}

TEST_F(PlatDialogTest, EnterWithoutADefaultButtonSendsIdOk) {
  TESTDIALOG source = KeyboardDialog();
  // The same id as a plain button. No control of the template has the id PLAT_IDOK, so the command
  // expected below comes from the dialog manager itself and not from a button.
  source.items[0] = TestButton(kDefault, 10, 10, 50, 14, "no longer default");
  Open(source);
  PlatWindowSetFocus(Item(kLog));
  EXPECT_TRUE(PlatDialogSendKey(dialog_, PLAT_VK_RETURN, 0));
  EXPECT_EQ(g_log.commands, std::vector<int>({PLAT_IDOK}));
}

TEST_F(PlatDialogTest, ClicksPressButtonsAndFocusEditBoxesOnly) {
  g_log.endOn = kPlain;
  Open(KeyboardDialog());
  // The static, the group box, the hidden and the disabled button must neither send a command nor
  // move the focus, which is checked after the four clicks.
  EXPECT_FALSE(PlatDialogClick(Item(PLAT_ID_NONE)));
  EXPECT_FALSE(PlatDialogClick(Item(kFrame)));
  EXPECT_FALSE(PlatDialogClick(Item(kHidden)));
  EXPECT_FALSE(PlatDialogClick(Item(kDisabled)));
  EXPECT_TRUE(g_log.commands.empty());
  EXPECT_EQ(FocusId(), kDefault);

  EXPECT_TRUE(PlatDialogClick(Item(kLog)));
  EXPECT_EQ(FocusId(), kLog);
  EXPECT_TRUE(g_log.commands.empty());

  EXPECT_TRUE(PlatDialogClick(Item(kNoTabStop)));  // the mouse needs no tab stop
  EXPECT_EQ(FocusId(), kNoTabStop);
  EXPECT_FALSE(PlatDialogIsEnded(dialog_, nullptr));
  EXPECT_TRUE(PlatDialogClick(Item(kPlain)));
  EXPECT_EQ(FocusId(), kPlain);
  // A click on the edit box moves the focus without a command, so just the two buttons are listed.
  // The second one equals endOn, which is why the dialog has ended with kPlain as its result.
  EXPECT_EQ(g_log.commands, std::vector<int>({kNoTabStop, kPlain}));
  intptr_t result = 0;
  EXPECT_TRUE(PlatDialogIsEnded(dialog_, &result));
  EXPECT_EQ(result, kPlain);
}

TEST_F(PlatDialogTest, TextsAreCopiedAndCutToTheBuffer) {
  Open(KeyboardDialog());
  EXPECT_EQ(Text(dialog_), "Keys");
  EXPECT_EQ(Text(Item(kDefault)), "&Default");
  EXPECT_EQ(Text(Item(kLog)), "");

  std::string text = "a longer caption";
  ASSERT_TRUE(PlatWindowSetText(dialog_, text.c_str()));
  text[0] = 'X';  // the dialog holds its own copy
  EXPECT_EQ(Text(dialog_), "a longer caption");
  char small[5] = "zzzz";
  // Of the 5 bytes one goes to the terminator: 4 characters are copied and 4 is returned. With a
  // size of 1 there is room for the terminator alone, and the result is 0.
  EXPECT_EQ(PlatWindowGetText(dialog_, small, sizeof small), 4u);
  EXPECT_STREQ(small, "a lo");
  EXPECT_EQ(PlatWindowGetText(dialog_, small, 1), 0u);
  EXPECT_STREQ(small, "");

  // A null text is accepted and means an empty one.
  ASSERT_TRUE(PlatWindowSetText(Item(kPlain), nullptr));
  EXPECT_EQ(Text(Item(kPlain)), "");
  PlatSetLastError(0);
  EXPECT_EQ(PlatWindowGetText(dialog_, nullptr, 10), 0u);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(PlatDialogTest, MovesKeepControlsRelativeToTheClientArea) {
  Open(KeyboardDialog());
  // Takes position and size, not two corners: 100 + 400 = 500 and 50 + 300 = 350.
  ASSERT_TRUE(PlatWindowMove(dialog_, 100, 50, 400, 300, 1));
  PLATRECT window = Rect(dialog_);
  EXPECT_EQ(window.left, 100);
  EXPECT_EQ(window.top, 50);
  EXPECT_EQ(window.right, 500);
  EXPECT_EQ(window.bottom, 350);
  // A control is moved in client coordinates but its rectangle is reported in the dialog's outer
  // ones: 100 + 5 = 105 and 50 + 6 = 56.
  ASSERT_TRUE(PlatWindowMove(Item(kPlain), 5, 6, 70, 20, 0));
  PLATRECT plain = Rect(Item(kPlain));
  EXPECT_EQ(plain.left, 105);
  EXPECT_EQ(plain.top, 56);
  EXPECT_EQ(plain.right, 175);
  EXPECT_EQ(plain.bottom, 76);

  PlatSetLastError(0);
  EXPECT_FALSE(PlatWindowMove(Item(kPlain), 0, 0, -1, 5, 0));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(PlatWindowGetRect(dialog_, nullptr));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
}

// Calls with a wrong handle must fail with ERROR_INVALID_WINDOW_HANDLE and do nothing else. Wrong
// means of the other kind, null, not a window, or belonging to a destroyed dialog.
TEST_F(PlatDialogTest, HandlesAreCheckedBeforeTheyAreUsed) {
  Open(KeyboardDialog());
  PLATWINDOW plain = Item(kPlain);
  EXPECT_EQ(PlatWindowGetId(plain), kPlain);
  EXPECT_EQ(PlatWindowGetId(Item(PLAT_ID_NONE)), PLAT_ID_NONE);
  EXPECT_EQ(PlatWindowGetId(dialog_), 0);

  PlatSetLastError(0);
  EXPECT_EQ(PlatDialogGetItem(dialog_, 4711), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_CONTROL_ID_NOT_FOUND);

  // A control where a dialog is needed, a dialog where a control is, nothing, and a handle
  // that is not one.
  char notAWindow[sizeof(void *) * 8] = {};
  PLATWINDOW bogus = reinterpret_cast<PLATWINDOW>(notAWindow);
  // One byte into a live control, so being near a real window is not enough to be accepted.
  PLATWINDOW off = reinterpret_cast<PLATWINDOW>(reinterpret_cast<char *>(plain) + 1);
  // Wrapped as yes-or-no functions so that calls returning pointers, counts and flags share one
  // loop. A true result would mean that the call was carried out.
  const std::pair<const char *, std::function<bool()>> calls[] = {
      {"GetItem on a control", [&] { return PlatDialogGetItem(plain, kPlain) != nullptr; }},
      {"GetFocus on a control", [&] { return PlatDialogGetFocus(plain) != nullptr; }},
      {"SendKey to a control", [&] { return PlatDialogSendKey(plain, PLAT_VK_TAB, 0) != 0; }},
      {"End on a control", [&] { return PlatDialogEnd(plain, 1) != 0; }},
      {"SetIcon on a control", [&] { return PlatWindowSetIcon(plain, nullptr) != 0; }},
      {"Click on a dialog", [&] { return PlatDialogClick(dialog_) != 0; }},
      {"line count of a button", [&] { return PlatEditGetLineCount(plain) != 0; }},
      {"text of nothing", [&] { return PlatWindowSetText(nullptr, "x") != 0; }},
      {"show a bogus handle", [&] { return PlatWindowShow(bogus, 1) != 0; }},
      {"move inside a control", [&] { return PlatWindowMove(off, 0, 0, 1, 1, 0) != 0; }},
  };
  for (const auto &call : calls) {
    SCOPED_TRACE(call.first);
    PlatSetLastError(0);
    EXPECT_FALSE(call.second());
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  }
  EXPECT_TRUE(g_log.commands.empty());

  // A destroyed dialog's handles are dead.
  PlatDialogDestroy(dialog_);
  PLATWINDOW gone = dialog_;
  // Keeps TearDown from destroying it a second time.
  dialog_ = nullptr;
  PlatSetLastError(0);
  EXPECT_FALSE(PlatWindowIsVisible(gone));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // The controls die with their dialog. The 0 alone proves little, since a live dialog has the id
  // 0 too, so the last error is checked as well.
  EXPECT_EQ(PlatWindowGetId(plain), 0);
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  PlatDialogDestroy(gone);  // ignored
}

TEST_F(PlatDialogTest, ShowAndEnableReportTheStateBefore) {
  Open(KeyboardDialog());
  PLATWINDOW hidden = Item(kHidden);
  // The two results have opposite senses: PlatWindowShow tells whether the window was visible,
  // PlatWindowEnable whether it was disabled. Hence the first call is false here and true for
  // enabling further down.
  EXPECT_FALSE(PlatWindowShow(hidden, 1));
  EXPECT_TRUE(PlatWindowShow(hidden, 1));
  EXPECT_TRUE(PlatWindowIsVisible(hidden));
  // A control is seen only while its dialog is.
  EXPECT_TRUE(PlatWindowShow(dialog_, 0));
  EXPECT_FALSE(PlatWindowIsVisible(hidden));
  EXPECT_FALSE(PlatWindowShow(dialog_, 1));
  // The control kept its own visible state while the dialog was hidden, so showing the dialog is
  // enough to bring it back.
  EXPECT_TRUE(PlatWindowIsVisible(hidden));

  PLATWINDOW disabled = Item(kDisabled);
  EXPECT_TRUE(PlatWindowEnable(disabled, 1));
  EXPECT_FALSE(PlatWindowEnable(disabled, 1));
  EXPECT_TRUE(PlatWindowIsEnabled(disabled));
}

TEST_F(PlatDialogTest, SendCommandReturnsTheProceduresAnswerAndEndRecordsTheResult) {
  Open(KeyboardDialog());
  // The id belongs to no control: the command reaches the procedure without a lookup, and its
  // answer of 1 is returned.
  EXPECT_EQ(PlatDialogSendCommand(dialog_, 4711), 1);
  EXPECT_EQ(g_log.commands, std::vector<int>({4711}));
  // Starts at 99 so that the 0 below shows the result is written even when the dialog has not
  // ended.
  intptr_t result = 99;
  EXPECT_FALSE(PlatDialogIsEnded(dialog_, &result));
  EXPECT_EQ(result, 0);
  // Ending records the result and leaves the dialog alive, so it can still be asked and TearDown
  // still has to destroy it. Negative results survive.
  EXPECT_TRUE(PlatDialogEnd(dialog_, -5));
  EXPECT_TRUE(PlatDialogIsEnded(dialog_, &result));
  EXPECT_EQ(result, -5);
  EXPECT_TRUE(PlatDialogIsEnded(dialog_, nullptr));
}

// The log box of the keyboard template: 40 units are 65 pixels with 6 x 13, less 2 for the
// border, so 4 lines show.
std::string Lines(int count, const char *end = "\r\n") {
  std::string text;
  // The last line gets its end as well, so an edit box counts one line more than asked for: ten
  // ended lines and an empty eleventh.
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + end;
  return text;
}

struct LINECASE {
  const char *what;
  std::string text;
  uint32_t lines;
};

TEST_F(PlatDialogTest, AnEditBoxCountsLinesEndedByCrLfOrLf) {
  Open(KeyboardDialog());
  PLATWINDOW log = Item(kLog);
  // The count is the number of LFs plus one, so text ending in a line end has an empty last line.
  // "a\r\nb\nc\r\n" holds three LFs and gives 4.
  const LINECASE cases[] = {
      {"empty", "", 1},
      {"one line", "text", 1},
      {"one ended line", "text\r\n", 2},
      {"LF alone", "a\nb\nc", 3},
      {"mixed", "a\r\nb\nc\r\n", 4},
      {"a CR alone ends nothing", "a\rb", 1},
      {"empty lines", "\n\n", 3},
  };
  for (const LINECASE &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(PlatWindowSetText(log, c.text.c_str()));
    EXPECT_EQ(PlatEditGetLineCount(log), c.lines);
    // Counting lines must not rewrite the text: mixed line ends and a lone CR come back as they
    // were set.
    EXPECT_EQ(Text(log), c.text);
  }
  EXPECT_EQ(PlatEditGetVisibleLines(log), 4u);
}

TEST_F(PlatDialogTest, TheEditBoxScrollsByPagesWithinItsLines) {
  Open(KeyboardDialog());
  PLATWINDOW log = Item(kLog);
  ASSERT_TRUE(PlatWindowSetText(log, Lines(10).c_str()));  // 11 lines, 4 shown: 0 to 7 first
  ASSERT_EQ(PlatEditGetVisibleLines(log), 4u);
  PlatWindowSetFocus(log);
  struct STEP {
    uint32_t key, modifiers;
    int used;
    uint32_t first;
  };
  // The last allowed first line is 11 - 4 = 7. From 0 a page leads to 4, the next would be 8 and
  // is held at 7, and a page back gives 3. A paging key counts as used even where it moves
  // nothing.
  const STEP steps[] = {
      {PLAT_VK_PRIOR, 0, 1, 0},  // already at the top
      {PLAT_VK_NEXT, 0, 1, 4},
      {PLAT_VK_NEXT, 0, 1, 7},   // clamped to the last page
      {PLAT_VK_NEXT, 0, 1, 7},
      {PLAT_VK_PRIOR, 0, 1, 3},
      {PLAT_VK_HOME, 0, 0, 3},   // Home without Ctrl moves no page
      {PLAT_VK_HOME, PLAT_KEY_CONTROL, 1, 0},
      {PLAT_VK_END, PLAT_KEY_CONTROL, 1, 7},
      {'x', 0, 0, 7},            // read-only: typing is not used
  };
  for (const STEP &step : steps) {
    SCOPED_TRACE(step.key);
    EXPECT_EQ(PlatDialogSendKey(dialog_, step.key, step.modifiers), step.used);
    EXPECT_EQ(PlatEditGetFirstVisibleLine(log), step.first);
  }
  EXPECT_EQ(Text(log), Lines(10));
  EXPECT_TRUE(g_log.commands.empty());

  // A taller box shows more, so its last first line comes earlier.
  PLATRECT rect = Rect(log);
  PLATRECT window = Rect(dialog_);
  // The move wants coordinates relative to the dialog, hence the subtraction. The height of 119
  // less the border's 2 is nine lines of 13, so the last first line is 11 - 9 = 2 and the old 7 is
  // pulled back to it.
  ASSERT_TRUE(PlatWindowMove(log, rect.left - window.left, rect.top - window.top,
                             rect.right - rect.left, 2 + 13 * 9, 1));
  EXPECT_EQ(PlatEditGetVisibleLines(log), 9u);
  EXPECT_EQ(PlatEditGetFirstVisibleLine(log), 2u);
  // New text starts at the top.
  ASSERT_TRUE(PlatWindowSetText(log, Lines(40, "\n").c_str()));
  EXPECT_EQ(PlatEditGetFirstVisibleLine(log), 0u);
  // Fewer lines than fit: nothing to scroll.
  ASSERT_TRUE(PlatWindowSetText(log, "short"));
  EXPECT_TRUE(PlatDialogSendKey(dialog_, PLAT_VK_END, PLAT_KEY_CONTROL));
  EXPECT_EQ(PlatEditGetFirstVisibleLine(log), 0u);
  // The border's two pixels cost the ninth line of a box one pixel taller than nine lines.
  ASSERT_TRUE(PlatWindowMove(log, 0, 0, 100, 13 * 9 + 1, 0));
  EXPECT_EQ(PlatEditGetVisibleLines(log), 8u);
}

TEST_F(PlatDialogTest, AnEditBoxThatIsNotReadOnlyTakesTyping) {
  TESTDIALOG source = KeyboardDialog();
  // Index 2 is the edit box. The style is changed in the template, before the dialog is created
  // from it.
  source.items[2].style &= ~PLAT_ES_READONLY;
  Open(source);
  PLATWINDOW log = Item(kLog);
  ASSERT_TRUE(PlatWindowSetText(log, "ab"));
  PlatWindowSetFocus(log);
  // Typed characters go to the end of the text. Space is a character here, not a press, and '~' is
  // the last printable ASCII character; 0x7F after it and letters with Ctrl are not taken.
  EXPECT_TRUE(PlatDialogSendKey(dialog_, 'c', 0));
  EXPECT_TRUE(PlatDialogSendKey(dialog_, PLAT_VK_SPACE, 0));
  EXPECT_TRUE(PlatDialogSendKey(dialog_, '~', 0));
  EXPECT_FALSE(PlatDialogSendKey(dialog_, 'c', PLAT_KEY_CONTROL));
  EXPECT_FALSE(PlatDialogSendKey(dialog_, 0x7F, 0));
  EXPECT_EQ(Text(log), "abc ~");
  // Typing goes nowhere while a button has the focus.
  PlatWindowSetFocus(Item(kPlain));
  EXPECT_FALSE(PlatDialogSendKey(dialog_, 'd', 0));
  EXPECT_EQ(Text(log), "abc ~");
}

TEST(PlatIconLoad, ReadsEveryPictureAndKeepsOneIconPerResource) {
  TestResources resources;
  resources.Add(PLAT_RT_ICON, 1, TestIconBytes({32, 16}));
  resources.Add(PLAT_RT_ICON, 2, TestIconBytes({3}));
  resources.Install();
  PLATICON icon = PlatIconLoad(nullptr, PlatResourceId(1));
  ASSERT_NE(icon, nullptr) << PlatGetLastError();
  // The same resource gives the same handle, however it is named, so icons can be compared by
  // handle.
  EXPECT_EQ(PlatIconLoad(nullptr, "#1"), icon);
  EXPECT_NE(PlatIconLoad(nullptr, PlatResourceId(2)), icon);

  PLATICONIMAGE image;
  ASSERT_TRUE(PlatIconGetImage(icon, 1, &image));
  EXPECT_EQ(image.width, 16u);
  EXPECT_EQ(image.height, 16u);
  // Rows run from the top with 4 bytes per pixel: (5 * 16 + 7) * 4 = 348. The x in the second and
  // the y in the third byte would show up swapped axes or a wrong row length.
  const unsigned char *pixel = image.rgba + (5 * 16 + 7) * 4;  // x 7, y 5
  EXPECT_EQ(pixel[0], 1);
  EXPECT_EQ(pixel[1], 7);
  EXPECT_EQ(pixel[2], 5);
  EXPECT_EQ(pixel[3], 0xFF);
  ASSERT_TRUE(PlatIconGetImage(icon, 0, &image));
  EXPECT_EQ(image.width, 32u);
  EXPECT_EQ(image.rgba[(31 * 32 + 31) * 4 + 1], 31);

  PlatSetLastError(0);
  EXPECT_FALSE(PlatIconGetImage(icon, 2, &image));
  EXPECT_EQ(PlatGetLastError(), ERROR_NO_MORE_ITEMS);
  // A failed call clears the picture, so the pixels of the one read before cannot be used by
  // mistake.
  EXPECT_EQ(image.rgba, nullptr);
  EXPECT_FALSE(PlatIconGetImage(nullptr, 0, &image));
  EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(PlatIconLoad(nullptr, PlatResourceId(3)), nullptr);
  EXPECT_EQ(PlatGetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

TEST(PlatIconLoad, RefusesDamagedImagesWithoutReadingPastThem) {
  const std::string good = TestIconBytes({4, 2});
  auto patched = [&](size_t at, std::initializer_list<unsigned char> values) {
    std::string bytes = good;
    for (unsigned char value : values) bytes[at++] = static_cast<char>(value);
    return bytes;
  };
  // The version is at offset 4, the number of pictures at 6 and the first width at 8, low byte
  // first, so {0x01, 0x01} is 257. The good icon has two pictures, which makes a count of 3 one
  // too many.
  std::vector<std::string> damaged = {
      "",
      patched(0, {'K', 'I', 'C', 'X'}),
      patched(4, {9, 0}),               // another version
      patched(6, {0, 0}),               // no pictures
      patched(6, {3, 0}),               // a picture more than there are
      patched(6, {9, 0}),               // more than the most pictures
      patched(8, {0, 0}),               // a width of 0
      patched(8, {0x01, 0x01}),         // wider than 256
      patched(8, {0xFF, 0}),            // more pixels than there are
      good + "x",                       // a byte after the last picture
  };
  // Adds the good bytes cut at each length short of the whole.
  for (size_t size = 0; size < good.size(); ++size) damaged.push_back(good.substr(0, size));
  // Every damaged image gets a resource of its own in a block of exactly its size.
  std::vector<std::unique_ptr<unsigned char[]>> blocks;
  std::vector<PLATRESOURCEENTRY> entries;
  for (size_t i = 0; i < damaged.size(); ++i) {
    blocks.emplace_back(new unsigned char[damaged[i].size() + 1]);
    memcpy(blocks.back().get(), damaged[i].data(), damaged[i].size());
    // Ids start at 1 because 0 is not a valid resource id.
    entries.push_back({PLAT_RT_ICON, static_cast<uint16_t>(i + 1), 0, nullptr, nullptr,
                       blocks.back().get(), static_cast<uint32_t>(damaged[i].size())});
  }
  // Made after the last entry is added, since a growing vector may move the entries this table
  // points to.
  const PLATRESOURCETABLE table = {entries.data(), static_cast<uint32_t>(entries.size())};
  PlatResourceSetTable(&table);
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    PlatSetLastError(0);
    EXPECT_EQ(PlatIconLoad(nullptr, PlatResourceId(static_cast<uint16_t>(i + 1))), nullptr);
    EXPECT_EQ(PlatGetLastError(), ERROR_INVALID_DATA);
  }
  // Taken down before the local table, entries and blocks go out of scope, or later lookups would
  // read freed memory.
  PlatResourceSetTable(nullptr);
}

TEST_F(PlatDialogTest, SetIconKeepsTheIconGiven) {
  Open(KeyboardDialog());
  EXPECT_EQ(PlatWindowGetIcon(dialog_), nullptr);
  resources_->Add(PLAT_RT_ICON, 1, TestIconBytes({8}));
  // Installed again after the addition, so that the lookup below works on the table with the icon
  // in it while the dialog stays open.
  resources_->Install();
  PLATICON icon = PlatIconLoad(nullptr, PlatResourceId(1));
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(PlatWindowSetIcon(dialog_, icon));
  EXPECT_EQ(PlatWindowGetIcon(dialog_), icon);
  // Null is a valid icon here and takes the current one away.
  EXPECT_TRUE(PlatWindowSetIcon(dialog_, nullptr));
  EXPECT_EQ(PlatWindowGetIcon(dialog_), nullptr);
}

}  // namespace
