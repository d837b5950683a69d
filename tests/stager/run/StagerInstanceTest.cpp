// The stager end to end beside programs that are not its other instance: the same event name
// held by another user, and a stager of the same user that runs with another XDG_RUNTIME_DIR
// (another checkout's tests, a user's own patch run). Neither may make the test's stager take
// itself for a second copy: it runs its script and writes its log.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "OtherUser.h"
#include "tests/support/StagerRunFixture.h"

namespace {

using namespace stager_run;

constexpr char kStagerEvent[] = "Stager Check For Other Instances";

class StagerInstance : public StagerRun {};

TEST_F(StagerInstance, TheSameEventOfAnotherUserDoesNotStopOurStager) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  SetInstall();
  BuildPatch("Extract notes.txt\r\n", {{"notes.txt", "n"}});
  OtherUsersDir theirs;
  ASSERT_FALSE(theirs.Path().empty());
  const std::string ours = RuntimeDir();

  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(release[1]);
    char state = 'u';
    if (setgroups(0, nullptr) == 0 && setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
        setresuid(kOtherUser, kOtherUser, kOtherUser) == 0) {
      // The stager's event in its own directory, held until it is let go; then the same name
      // where our stager looks, which it must not reach.
      setenv("XDG_RUNTIME_DIR", theirs.Path().c_str(), 1);
      PLATEVENT *held = PlatEventCreateNamed(kStagerEvent, false, false);
      state = held && PlatGetLastError() == ERROR_SUCCESS ? 'h' : 'x';
      setenv("XDG_RUNTIME_DIR", ours.c_str(), 1);
      PlatSetLastError(0xDEAD);
      PLATEVENT *reached = PlatEventCreateNamed(kStagerEvent, false, false);
      if (reached || PlatGetLastError() != ERROR_ACCESS_DENIED) state = 'r';
    }
    if (write(ready[1], &state, 1) != 1) _exit(2);
    char ignored;
    if (read(release[0], &ignored, 1) < 0) _exit(3);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char state = 0;
  EXPECT_EQ(read(ready[0], &state, 1), 1);
  EXPECT_EQ(state, 'h') << "u: no uid change, x: it held nothing, r: it reached our event";

  Result run = Run();
  close(release[1]);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  close(ready[0]);
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(AfterHeader(), kSuccessResult);
  EXPECT_EQ(ReadAll(game_ + "/notes.txt"), "n");
  EXPECT_EQ(run.err, "");
}

TEST_F(StagerInstance, AStagerOfOursWithAnotherRuntimeDirDoesNotEndOurs) {
  SetInstall();
  // The foreign stager: a patch directory, registry and XDG_RUNTIME_DIR of its own, and a script
  // of programs that each stay until the test lets them go. The stager waits about 2 s for each
  // before it starts the next, so it runs, holding its event, for as long as the test needs.
  const std::string foreign = registry_.Base().Native("foreign");
  const std::string foreignRun = foreign + "/run";
  const std::string held = foreign + "/held";
  const std::string release = foreign + "/release";
  fs::create_directories(foreign + "/registry");
  ASSERT_EQ(mkdir(foreignRun.c_str(), 0700), 0);
  {
    ScopedEnv registry("KILN_REGISTRY", (foreign + "/registry").c_str());
    SetInstall();
  }
  // A bound on the wait, so that a program whose test died never stays for good.
  Program("hold.sh", "echo hold >> " + Quote(held) + "\nfor i in $(seq 3000); do [ -e " +
                         Quote(release) + " ] && exit 0; sleep 0.1; done\n");
  std::string script;
  for (int i = 0; i < 200; ++i) script += "Execute hold.sh\r\n";
  BuildPatch(script);
  fs::copy_file(patch_, foreign + "/patch.exe");

  Program("tool.sh", "echo tool >> \"$MARKS\"\n");
  BuildPatch("Extract notes.txt\r\nExecute tool.sh\r\n", {{"notes.txt", "n"}});

  // Lets every program of the foreign stager go, however the test ends.
  struct RELEASE {
    std::string path;
    ~RELEASE() { WriteAll(path, ""); }
  } const letGo = {release};
  BackgroundProgram other;
  ASSERT_TRUE(other.Start({foreign + "/patch.exe"}, "", scratch_,
                          {"XDG_RUNTIME_DIR=" + foreignRun,
                           "KILN_REGISTRY=" + foreign + "/registry"}));
  for (int waited = 0; !Exists(held) && waited < 20000; waited += 20) XvfbPause(20);
  ASSERT_TRUE(Exists(held)) << other.Err();
  {
    // It holds the stager's event where it runs, and only there.
    ScopedEnv runtime("XDG_RUNTIME_DIR", foreignRun.c_str());
    PLATEVENT *event = PlatEventCreateNamed(kStagerEvent, false, false);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(PlatGetLastError(), ERROR_ALREADY_EXISTS) << "the foreign stager holds no event";
    PlatEventClose(event);
  }

  Result run = Run();
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(AfterHeader(), kSuccessResult);
  EXPECT_EQ(ReadAll(game_ + "/notes.txt"), "n");
  EXPECT_EQ(MarksText(), "tool\n");
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(other.Running()) << "the foreign stager ended before ours ran";

  WriteAll(release, "");
  int status = -1;
  ASSERT_TRUE(other.Wait(60000, &status));
  EXPECT_EQ(status, 0) << other.Err();
  EXPECT_TRUE(Exists(foreign + "/stager.log")) << "the foreign stager ran to its end as well";
}

}  // namespace
