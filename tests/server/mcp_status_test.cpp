/*
 * Tests the MCP status report from its parts up to the finished program: age formatting, the
 * manifest parser, the report writer with a chosen clock and process probe, and the command run as
 * a child process. The fixture class points HOME at a temporary folder, and tests place a manifest
 * there before asking for the report. Expected text comes from golden files or is spelled out
 * inline, so a change of wording has to be made in both. Content that fails to parse still gives
 * status 0, while a file that cannot be read as text gives status 1 and an error on stderr.
 */
#include "server/mcp_status.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/spawn.h"
#include "support/temp_env.h"

// Declared outside the namespaces so that it names the C library's variable; run_program copies
// the child's environment from it.
extern char** environ;

namespace tasven::server {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(TASVEN_TEST_FIXTURES) / "mcp-status";

// A file that cannot be opened records a failure and yields an empty string. EXPECT is used
// because ASSERT returns without a value, which a function returning a string does not allow.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << p;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A failed ASSERT here leaves only this helper; the calling test carries on with whatever is on
// disk.
void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out) << "cannot write " << p;
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty: it would match at every position and the loop
// would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Every test runs with HOME, TMPDIR and the XDG folders in a fresh temporary folder, so
// the report never sees the real manifest; the previous values come back afterwards.
class McpStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_.emplace();
    root_ = sandbox_->root();
    home_ = sandbox_->home();
    // Only the path is computed here. A test that wants a manifest must first create the parent
    // folder, which write_file does for it; a test that writes nothing exercises the case of no
    // manifest.
    manifest_ = home_ / ".tasven-cli" / "mcp-state.json";
  }

  void TearDown() override { sandbox_.reset(); }

  // The sandbox path is known only at run time, so the golden files hold the placeholder
  // {manifest} where the report prints the path.
  std::string golden(const std::string& name) const {
    return replace_all(read_file(kFixtures / (name + ".expected")), "{manifest}", manifest_.string());
  }

  struct Run {
    int status;
    std::string out;
    std::string err;
  };
  // Calls the writer with output captured in strings. An empty `now` stands for a clock that reads
  // before the epoch, and by default the real process probe is used.
  Run report(std::optional<uint64_t> now, ProcessProbe alive = platform::process_runs_this_program) const {
    std::ostringstream out, err;
    int status = write_mcp_status_report(manifest_, now, alive, out, err);
    return {status, out.str(), err.str()};
  }

  // The lines printed before the manifest is read, so they are also all that stdout holds when
  // reading fails.
  std::string header() const {
    return "Tasven CLI — MCP server status\nManifest: " + manifest_.string() + "\n";
  }

  // Optional, so that the sandbox begins in SetUp and ends in TearDown rather than with the
  // fixture object's own construction and destruction.
  std::optional<tasven::test::TempSandbox> sandbox_;
  fs::path root_, home_, manifest_;
};

// Matches the written_at of the inline manifests that print an age, so an offset added to it is
// the age: kWritten + 65 is reported as 65s (1m5s).
constexpr uint64_t kWritten = 1700000000;

// Below an hour the seconds are shown; from an hour on they are dropped, not rounded. 86461
// seconds is 24h, 1m and 1s and prints as 24h1m, with no unit for days. UINT64_MAX leaves 15
// seconds after its whole hours, hence 0m, and shows that the arithmetic does not overflow.
TEST(McpStatusFormatAge, Table) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0s"},          {45, "45s"},        {59, "59s"},     {60, "1m0s"},
      {65, "1m5s"},       {3599, "59m59s"},   {3600, "1h0m"},  {3725, "1h2m"},
      {86400 + 61, "24h1m"}, {UINT64_MAX, "5124095576030431h0m"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_age(seconds), text) << seconds;
}

// Most tests pass the manifest path in directly; this one ties that path to the one the program
// works out for itself from HOME.
TEST_F(McpStatusTest, ManifestLivesInTheProgramFolderOfHome) {
  EXPECT_EQ(mcp_state_path(), home_ / ".tasven-cli" / "mcp-state.json");
}

// Whole reports against golden files; the fixtures' pids are chosen so that the real
// process probe gives a fixed answer: 0 and anything above INT_MAX are never probed, and
// INT_MAX lies far above the kernel's largest pid.
struct GoldenCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  const char* fixture;  // nullptr: nothing at the manifest path
  std::optional<uint64_t> now;
  // Name of the golden file without its .expected ending.
  const char* expected;
};

class McpStatusGolden : public McpStatusTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(McpStatusGolden, MatchesExpectedOutput) {
  const GoldenCase& c = GetParam();
  if (c.fixture) {
    fs::create_directories(manifest_.parent_path());
    // copy_file throws if the target exists; it cannot here, because each parameter runs with its
    // own new sandbox.
    fs::copy_file(kFixtures / c.fixture, manifest_);
  }
  Run r = report(c.now);
  // Broken manifests are among the cases too: their problem is described in the report on stdout,
  // with status 0 and nothing on stderr.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, golden(c.expected));
  EXPECT_EQ(r.err, "");
  if (c.fixture) {
    EXPECT_EQ(read_file(manifest_), read_file(kFixtures / c.fixture)) << "the report changed the file";
  }
}

// To add a case, put the manifest and its .expected file in the fixture folder and a line here.
// Cases may share a fixture and differ only in the clock, as the two with stale.json do.
INSTANTIATE_TEST_SUITE_P(
    Reports, McpStatusGolden,
    ::testing::Values(
        GoldenCase{"NoManifest", nullptr, kWritten, "no-manifest"},
        // Unknown keys, a pid inside `anonymous`, byte-order sorting with equal ids kept in
        // file order, a start time after now.
        GoldenCase{"StaleFull", "stale.json", kWritten + 125, "stale"},
        GoldenCase{"ClockBeforeEpoch", "stale.json", std::nullopt, "stale-clock-before-epoch"},
        GoldenCase{"PidZeroAnonymousNull", "pid-zero.json", kWritten + 59, "pid-zero"},
        GoldenCase{"PidU32MaxAnonymousAbsent", "pid-u32-max.json", kWritten + 3600, "pid-u32-max"},
        GoldenCase{"WrittenInTheFuture", "future.json", kWritten, "future"},
        GoldenCase{"NotJson", "not-json.json", kWritten, "not-json"},
        GoldenCase{"TrailingCharacters", "trailing.json", kWritten, "trailing"},
        GoldenCase{"EmptyFile", "empty.json", kWritten, "empty"},
        GoldenCase{"MissingPanes", "missing-panes.json", kWritten, "missing-panes"},
        GoldenCase{"Port70000", "port-70000.json", kWritten, "port-70000"},
        GoldenCase{"DuplicateKey", "duplicate-key.json", kWritten, "duplicate-key"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(McpStatusTest, RunningInstanceIsReportedAliveWithoutTheNote) {
  // The test process is certain to be running, and the real probe accepts it as this program
  // because it compares against the very process that asks.
  std::string pid = std::to_string(::getpid());
  write_file(manifest_, R"({"pid":)" + pid + R"(,"written_at":1700000000,"anonymous":null,"panes":[]})");
  Run r = report(kWritten + 65);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, header() +
                       "\n"
                       "  PID            " + pid + "  (alive)\n"
                       "  Manifest age   65s  (1m5s)\n"
                       "\n"
                       "Anonymous server: (not spawned — pure-Claude session)\n"
                       "\n"
                       "Per-pane servers: (none)\n"
                       "\n");
}

TEST_F(McpStatusTest, APidNowHeldByAnotherProgramIsReportedDead) {
  // The recording instance has ended and its pid went to another process of the user.
  auto other = platform::spawn_process({.argv = {"/bin/sleep", "30"}});
  ASSERT_TRUE(other) << other.error();
  std::string pid = std::to_string(other->pid);
  write_file(manifest_, R"({"pid":)" + pid + R"(,"written_at":1700000000,"anonymous":null,"panes":[]})");
  // The report has to be taken before the kill, while the pid is still held by the other program.
  // Waiting afterwards reaps the child so that it does not stay behind as a zombie.
  Run r = report(kWritten + 65);
  ::kill(other->pid, SIGKILL);
  platform::wait_process(other->pid);
  EXPECT_NE(r.out.find("  PID            " + pid + "  (DEAD — manifest is stale)\n"), std::string::npos) << r.out;
}

TEST_F(McpStatusTest, OnlyTheManifestPidIsProbed) {
  // Static, so that the lambda can reach it without a capture; cleared first because it would keep
  // its contents if the test were repeated in one process.
  static std::vector<int64_t> probed;
  probed.clear();
  fs::create_directories(manifest_.parent_path());
  fs::copy_file(kFixtures / "pid-u32-max.json", manifest_);
  Run r = report(kWritten, [](int64_t pid) {
    probed.push_back(pid);
    return true;
  });
  // One call only, and with the full value: the largest u32 must reach the probe as 4294967295 and
  // not wrap to -1. The probe's answer of true then also suppresses the note about a stale
  // manifest.
  EXPECT_EQ(probed, std::vector<int64_t>{4294967295});
  EXPECT_NE(r.out.find("  PID            4294967295  (alive)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Note:"), std::string::npos) << r.out;
}

// The manifest is fine as far as the JSON reader goes, but not as a manifest (or the other
// way round); each must give exactly this message.
TEST(McpStatusParse, RejectsWithMessage) {
  // Completes the objects that the pid cases leave open, so that the pid is the only thing wrong
  // in them.
  const std::string ok_tail = R"("written_at":1,"panes":[]})";
  // Integers outside the field's range are an invalid value, but 12.0 and 1e3 are an invalid type
  // even though they are whole. 18446744073709551616 is one more than u64 holds, so the reader
  // turns it into a floating point number and it is refused as a type too. Columns count from 1,
  // and a duplicate is reported at the closing quote of the repeated key: in {"pid":1,"pid":2 that
  // is column 14.
  const std::pair<std::string, std::string> cases[] = {
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
           "expected '[', '{', or a literal"},
      {"{\n  \"pid\": 1,\n  \"written_at\": oops\n}",
       "parse error at line 3, column 17: syntax error while parsing value - invalid literal; last read: "
       "'\"written_at\": o'"},
      {R"({"pid":1,"written_at":1,"panes":[]}{})",
       "parse error at line 1, column 36: syntax error while parsing value - unexpected '{'; expected end of input"},
      {R"({"pid":-1,)" + ok_tail, "invalid value: integer `-1`, expected u32 for `pid`"},
      {R"({"pid":12.0,)" + ok_tail, "invalid type: floating point `12.0`, expected u32 for `pid`"},
      {R"({"pid":1e3,)" + ok_tail, "invalid type: floating point `1000.0`, expected u32 for `pid`"},
      {R"({"pid":4294967296,)" + ok_tail, "invalid value: integer `4294967296`, expected u32 for `pid`"},
      {R"({"pid":"4242",)" + ok_tail, "invalid type: string \"4242\", expected u32 for `pid`"},
      {R"({"pid":1,"written_at":-5,"panes":[]})", "invalid value: integer `-5`, expected u64 for `written_at`"},
      {R"({"pid":1,"written_at":18446744073709551616,"panes":[]})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 for `written_at`"},
      {R"({"written_at":1,"panes":[]})", "missing field `pid`"},
      {R"({"pid":1,"panes":[]})", "missing field `written_at`"},
      {"[]", "invalid type: sequence, expected a manifest object"},
      {R"({"pid":1,"written_at":1,"panes":{}})", "invalid type: map, expected a list for `panes`"},
      {R"({"pid":1,"written_at":1,"panes":null})", "invalid type: null, expected a list for `panes`"},
      {R"({"pid":1,"written_at":1,"anonymous":"none","panes":[]})",
       "invalid type: string \"none\", expected an object or null for `anonymous`"},
      {R"({"pid":1,"written_at":1,"anonymous":{"url":"u","started_at":1},"panes":[]})",
       "missing field `port` in `anonymous`"},
      {R"({"pid":1,"written_at":1,"anonymous":{"url":"u","port":65536,"started_at":1},"panes":[]})",
       "invalid value: integer `65536`, expected u16 for `anonymous.port`"},
      {R"({"pid":1,"written_at":1,"panes":[1]})", "invalid type: integer `1`, expected an object for `panes[0]`"},
      {R"({"pid":1,"written_at":1,"panes":[{"pane_id":"a","url":"u","port":1,"started_at":1},)"
       R"({"pane_id":"b","port":1,"started_at":1}]})",
       "missing field `url` in `panes[1]`"},
      {R"({"pid":1,"written_at":1,"panes":[{"pane_id":"a","url":"u","port":"x","started_at":1}]})",
       "invalid type: string \"x\", expected u16 for `panes[0].port`"},
      {R"({"pid":1,"written_at":1,"panes":[{"pane_id":7,"url":"u","port":1,"started_at":1}]})",
       "invalid type: integer `7`, expected a string for `panes[0].pane_id`"},
      {R"({"pid":1,"written_at":1,"panes":[{"pane_id":"a","url":"u","port":1,"started_at":true}]})",
       "invalid type: boolean `true`, expected u64 for `panes[0].started_at`"},
      // Repeated keys, wherever they are: the reader alone would keep the last value.
      {R"({"pid":1,"pid":2,"written_at":1,"panes":[]})", "duplicate key `pid` at line 1, column 14"},
      {"{\"pid\":1,\"written_at\":1,\n"
       R"("panes":[{"pane_id":"a","url":"u","url":"v","port":1,"started_at":1}]})",
       "duplicate key `url` at line 2, column 39"},
      {R"({"pid":1,"written_at":1,"extra":{"a":1,"a":1},"panes":[]})", "duplicate key `a` at line 1, column 42"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto r = parse_mcp_manifest(text);
    // Fatal, since a text that parsed has no error to compare; the remaining cases are then not
    // run.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), message);
  }
}

TEST(McpStatusParse, ReadsLimitsAndIgnoresUnknownKeys) {
  // Each number sits at an end of its range, with 0 and 65535 both accepted as ports. Unknown keys
  // appear at the top level, in `anonymous` and in a pane, and the pid inside `anonymous` must not
  // replace the outer one.
  auto r = parse_mcp_manifest(R"( {"version":2,"pid":4294967295,"written_at":18446744073709551615,
      "anonymous":{"url":"http://127.0.0.1:65535/mcp","port":65535,"started_at":0,"pid":77},
      "panes":[{"pane_id":"tab-1/pane-1","url":"u","port":0,"started_at":5,"extra":[1,{"x":null}]}]} )");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->pid, 4294967295u);
  EXPECT_EQ(r->written_at, UINT64_MAX);
  ASSERT_TRUE(r->anonymous.has_value());
  EXPECT_EQ(r->anonymous->url, "http://127.0.0.1:65535/mcp");
  EXPECT_EQ(r->anonymous->port, 65535);
  EXPECT_EQ(r->anonymous->started_at, 0u);
  ASSERT_EQ(r->panes.size(), 1u);
  EXPECT_EQ(r->panes[0].pane_id, "tab-1/pane-1");
  EXPECT_EQ(r->panes[0].port, 0);
  EXPECT_EQ(r->panes[0].started_at, 5u);

  // An explicit null and a missing key mean the same: no anonymous server.
  for (const char* anonymous : {R"("anonymous":null,)", ""}) {
    SCOPED_TRACE(anonymous);
    auto m = parse_mcp_manifest(std::string(R"({"pid":1,"written_at":1,)") + anonymous + R"("panes":[]})");
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_FALSE(m->anonymous.has_value());
  }
}

// A file that cannot be read as UTF-8 text ends the report after the header with one
// "Error: " line on stderr and exit status 1.
TEST_F(McpStatusTest, UnreadableManifestFailsWithOneErrorLine) {
  // Head and tail joined directly form a valid manifest, so the bytes put between them are the
  // sole reason for the failure.
  const std::string valid_head = R"({"pid":1,"written_at":1,"panes":[{"pane_id":")";
  const std::string valid_tail = R"(","url":"u","port":1,"started_at":1}]})";
  // The bytes are, in order: one that never occurs in UTF-8, a slash encoded in two bytes, U+D800,
  // U+110000, and a three-byte sequence that lacks its last byte.
  const std::pair<const char*, std::string> not_utf8[] = {
      {"stray byte", valid_head + "\xff" + valid_tail},
      {"overlong slash", valid_head + "\xc0\xaf" + valid_tail},
      {"surrogate", valid_head + "\xed\xa0\x80" + valid_tail},
      {"above U+10FFFF", valid_head + "\xf4\x90\x80\x80" + valid_tail},
      {"cut at the end", "{}\xe2\x80"},
  };
  for (const auto& [name, bytes] : not_utf8) {
    SCOPED_TRACE(name);
    write_file(manifest_, bytes);
    Run r = report(kWritten);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, header());
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    EXPECT_NE(r.err.find("not valid UTF-8"), std::string::npos) << r.err;
    // One newline in total, together with the check that the text ends with it, means exactly one
    // line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n"));
  }

  // The same path is now used for things that are not files, so the previous occupant has to go
  // first. A directory fails with the system's own error text and number; the FIFO below is
  // refused for its type, so its message has no number.
  fs::remove(manifest_);
  fs::create_directory(manifest_);
  Run dir = report(kWritten);
  EXPECT_EQ(dir.status, 1);
  EXPECT_EQ(dir.out, header());
  EXPECT_EQ(dir.err, "Error: cannot read " + manifest_.string() + ": Is a directory (os error 21)\n");

  // A FIFO would block a plain read until some writer came along.
  fs::remove(manifest_);
  ASSERT_EQ(::mkfifo(manifest_.c_str(), 0600), 0);
  Run fifo = report(kWritten);
  EXPECT_EQ(fifo.status, 1);
  EXPECT_EQ(fifo.out, header());
  EXPECT_EQ(fifo.err, "Error: cannot read " + manifest_.string() + ": not a regular file\n");
}

TEST_F(McpStatusTest, UnreadableForPermissionsFailsWithOneErrorLine) {
  // Mode bits do not stop root, so the expected error would not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files regardless of their mode";
  write_file(manifest_, R"({"pid":1,"written_at":1,"panes":[]})");
  // Cleanup still works, because deleting a file needs permission on its folder, not on the file.
  fs::permissions(manifest_, fs::perms::none);
  Run r = report(kWritten);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, header());
  EXPECT_EQ(r.err, "Error: cannot read " + manifest_.string() + ": Permission denied (os error 13)\n");
}

// The report printed texts from the manifest as they were: escape sequences in a pane id
// or a URL retitled and cleared the terminal of whoever ran mcp-status.
TEST_F(McpStatusTest, ControlCharactersFromTheManifestArePrintedEscaped) {
  struct Case {
    const char* name;
    std::string manifest;
    std::string expected_line;  // a line the report must hold
  };
  const Case cases[] = {
      {"pane id retitles and clears",
       R"({"pid":0,"written_at":1700000000,"panes":[{"pane_id":"p\u001b]0;owned\u0007\u001b[2J","url":"u",)"
       R"("port":1,"started_at":1700000000}]})",
       R"(  pane_id      p\x1b]0;owned\x07\x1b[2J)" "\n"},
      {"url with a C1 CSI and a carriage return",
       R"({"pid":0,"written_at":1700000000,"anonymous":{"url":"http://x/\u009b2J\rfake","port":1,)"
       R"("started_at":1700000000},"panes":[]})",
       R"(  URL          http://x/\u009b2J\x0dfake)" "\n"},
      {"raw contents of a corrupt manifest keep their lines",
       "{\n\t\"pid\": \x1b[2J\x1b]0;owned\x07\n}",
       "Raw contents:\n{\n\t\"pid\": " R"(\x1b[2J\x1b]0;owned\x07)" "\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(manifest_, c.manifest);
    Run r = report(kWritten);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.expected_line), std::string::npos) << r.out;
    for (char ch : r.out) {
      // Where char is signed, the bytes of the dash in the heading would be negative and fail the
      // comparison below.
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_TRUE(b >= 0x20 || ch == '\n' || ch == '\t') << "control byte " << int(b) << " in\n" << r.out;
    }
    // U+009B is the two bytes C2 9B in UTF-8; both are above 0x20, so the loop cannot catch it.
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos) << r.out;
  }
}

TEST_F(McpStatusTest, DanglingLinkCountsAsNoManifest) {
  fs::create_directories(manifest_.parent_path());
  // The link itself exists but its target is never created, so the outcome must follow from the
  // target, not from the link.
  fs::create_symlink(root_ / "gone.json", manifest_);
  Run r = report(kWritten);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, golden("no-manifest"));
}

// The real entry point, with the real clock: times far in the future keep the ages at 0.
TEST_F(McpStatusTest, RunReadsTheManifestUnderHome) {
  std::ostringstream out, err;
  EXPECT_EQ(run_mcp_status_report(out, err), 0);
  EXPECT_EQ(out.str(), golden("no-manifest"));

  fs::create_directories(manifest_.parent_path());
  fs::copy_file(kFixtures / "future.json", manifest_);
  // New streams, because the first pair still holds the earlier report.
  std::ostringstream out2, err2;
  EXPECT_EQ(run_mcp_status_report(out2, err2), 0);
  // The same golden file is matched with the clock fixed at kWritten, which works only as long as
  // the fixture's times lie ahead of the real clock.
  EXPECT_EQ(out2.str(), golden("future"));
  EXPECT_EQ(err2.str(), "");
}

// ---- The program itself ------------------------------------------------------------------

struct ProgramRun {
  // Stays -1 if the program could not be started, so a caller's check for 0 fails as well.
  int status = -1;
  std::string out, err;
};

// Runs `tasven-cli mcp-status` with the test's temporary folders and no display.
ProgramRun run_program(const fs::path& scratch) {
  // Copies of the variables, including the HOME that the sandbox has set in this process; that is
  // how the child finds the test's manifest.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv = *e;
    std::string_view name = kv.substr(0, kv.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY") continue;
    env.emplace_back(kv);
  }
  std::vector<char*> envp;
  // Pointers are taken only once `env` is complete: growing the vector moves its strings, and
  // short ones keep their text inside the object. `env` must also outlive the spawn.
  for (auto& kv : env) envp.push_back(kv.data());
  envp.push_back(nullptr);

  // The scratch folder must already exist, since opening creates the files but not the folder.
  // Files rather than pipes let the child write any amount while the parent just waits for it; a
  // second run truncates them.
  fs::path out_file = scratch / "stdout", err_file = scratch / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Named strings, because argv takes pointers to modifiable characters.
  std::string binary = TASVEN_BINARY;
  std::string mode = "mcp-status";
  char* argv[] = {binary.data(), mode.data(), nullptr};
  pid_t pid = -1;
  ProgramRun run;
  int rc = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself instead of setting errno.
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << binary << ": " << rc;
    return run;
  }
  int ws = 0;
  // A signal can interrupt the wait before the child has ended, so it is repeated; otherwise `ws`
  // would be read unset.
  while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  // An ending by signal is mapped as shells do it, so signal 9 gives 137 and cannot be mistaken
  // for success.
  run.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  run.out = read_file(out_file);
  run.err = read_file(err_file);
  return run;
}

TEST_F(McpStatusTest, ProgramPrintsTheReport) {
  // Covers the path from the command line to the report, which the calls inside this process leave
  // out. The child reads the real clock, hence the fixture with future times below.
  ProgramRun none = run_program(root_ / "tmp");
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, golden("no-manifest"));

  fs::create_directories(manifest_.parent_path());
  fs::copy_file(kFixtures / "future.json", manifest_);
  ProgramRun populated = run_program(root_ / "tmp");
  EXPECT_EQ(populated.status, 0) << populated.err;
  EXPECT_EQ(populated.out, golden("future"));
  EXPECT_EQ(populated.err, "");
}

}  // namespace
}  // namespace tasven::server
