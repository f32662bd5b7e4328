// The readers that turn one agent tool's session file into a history record.
#include "workspace/session_readers.h"

#include <gtest/gtest.h>

#include <string>

#include "store_files.h"
#include "support/temp_env.h"
#include "workspace/session_text.h"

namespace tasven::workspace {
namespace {

namespace fs = std::filesystem;
using test::claude_line;

// The last three digits are not zero, so a reader that kept only whole seconds would miss the
// expected saved_at.
constexpr int64_t kMtime = 1700000000123;

// n counts units, not bytes: a_times(41, "ä") is 41 characters but 82 bytes in UTF-8, which tells
// a character limit from a byte limit.
std::string a_times(size_t n, const std::string& unit = "a") {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// Tools without a branch of their own, here claude and openclaw, go to the generic reader. The
// Gemini map is loaded from home during the call, so projects.json must already be there.
std::optional<SavedSession> read_as(const std::string& tool, const fs::path& file, const fs::path& home) {
  HistoryCandidate c{file.string(), {}, tool};
  ReadScratch scratch;
  if (tool == "hermes") return read_hermes_session(c, scratch);
  if (tool == "codex") return read_codex_session(c, scratch);
  if (tool == "gemini") return read_gemini_session(c, load_gemini_project_map(home), scratch);
  return read_generic_session(c, scratch);
}

struct ReaderCase {
  const char* name;
  const char* tool;
  const char* rel;  // below the home folder
  std::string content;
  // Must contain _native_, because the test takes the expected session_token from what follows it.
  std::string id;
  std::string title;
  // Empty when no working folder is expected. The row that expects /usr/share relies on that
  // folder existing on the machine running the test.
  std::string cwd;
  // Half the counted messages, rounded up: five user and assistant messages give 3, and a system
  // message adds nothing.
  uint32_t turns;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReaderCase.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

// Two folders share the name dup, the greater one first, so letting the last entry win would give
// /a/dup instead of /b/dup. The number under /n checks that a value of the wrong type does not
// spoil the rest.
const std::string kProjects = R"({"projects":{"/work/proj":"proj","/b/dup":"dup","/a/dup":"dup","/n":5}})";

// Bad lines are treated in two ways. Malformed JSON costs just that line: the three messages
// around it still give 2 turns. A line that is not UTF-8 stops the reading: the four messages
// before it give 2 turns, and the session id late is not seen.
std::vector<ReaderCase> reader_cases() {
  // Alone this gives m1 and /first; followed by meta2 it loses both id and folder. In the generic
  // reader the last session id wins too, but the first cwd stands.
  const std::string meta1 = R"({"type":"session_meta","payload":{"id":"m1","cwd":"/first"}})"
                            "\n";
  const std::string meta2 = R"({"type":"session_meta","payload":{"id":"m2","cwd":"/second"}})"
                            "\n";
  return {
      {"title_of_40_characters_is_kept", "claude", ".claude/projects/p/s.jsonl", claude_line("user", a_times(40)),
       "claude_native_sid", a_times(40), "", 1},
      {"title_of_41_characters_is_cut", "claude", ".claude/projects/p/s.jsonl", claude_line("user", a_times(41)),
       "claude_native_sid", a_times(40) + "...", "", 1},
      {"title_counts_characters_not_bytes", "claude", ".claude/projects/p/s.jsonl",
       claude_line("user", a_times(41, "ä")), "claude_native_sid", a_times(40, "ä") + "...", "", 1},
      {"line_feed_in_title_becomes_space", "claude", ".claude/projects/p/s.jsonl",
       claude_line("user", "line one\nline two\r"), "claude_native_sid", "line one line two\r", "", 1},
      {"injected_text_counts_but_gives_no_title", "claude", ".claude/projects/p/s.jsonl",
       claude_line("user", " \n\t<environment_context>cwd</environment_context>") + claude_line("user", "real question"),
       "claude_native_sid", "real question", "", 1},
      {"first_usable_element_of_an_array", "claude", ".claude/projects/p/s.jsonl",
       R"({"message":{"role":"user","content":[{"type":"tool_result","text":"tool"},)"
       R"({"type":"text","text":"<system-reminder>x"},{"type":"text","text":5},{"type":"input_text","text":"from array"}]}})"
       "\n",
       "claude_native_s", "from array", "", 1},
      {"last_session_id_and_first_cwd_win", "claude", ".claude/projects/p/s.jsonl",
       R"({"sessionId":"a","cwd":"/first"})"
       "\n"
       R"({"sessionId":"","cwd":"/second"})"
       "\n"
       R"({"sessionId":"c","cwd":""})"
       "\n",
       "claude_native_c", "Claude Session", "/first", 0},
      {"drive_folder_name_gives_no_cwd_here", "claude", ".claude/projects/C--Users-me-app/s.jsonl",
       claude_line("assistant", "x"), "claude_native_sid", "Claude Session", "", 1},
      {"folder_name_of_an_existing_folder_gives_cwd", "claude", ".claude/projects/-usr-share/s.jsonl",
       claude_line("assistant", "x"), "claude_native_sid", "Claude Session", "/usr/share", 1},
      {"folder_name_of_a_missing_folder_gives_no_cwd", "claude", ".claude/projects/-usr-no-such-folder-here/s.jsonl",
       claude_line("assistant", "x"), "claude_native_sid", "Claude Session", "", 1},
      {"session_id_defaults_to_the_stem", "claude", ".claude/projects/p/abc.def.jsonl",
       R"({"message":{"role":"user","content":"q"}})"
       "\n",
       "claude_native_abc.def", "q", "", 1},
      {"payload_message_is_a_message", "openclaw", ".openclaw/agents/main/sessions/s.jsonl",
       R"({"payload":{"type":"message","role":"user","content":"via payload"}})"
       "\n"
       R"({"payload":{"type":"note","role":"user","content":"not a message"}})"
       "\n",
       "openclaw_native_s", "via payload", "", 1},
      {"empty_user_text_leaves_the_title_open", "claude", ".claude/projects/p/s.jsonl",
       claude_line("user", "") + claude_line("user", "second"), "claude_native_sid", "second", "", 1},
      {"openclaw_without_user_text", "openclaw", ".openclaw/agents/main/sessions/s.jsonl",
       claude_line("assistant", "hello"), "openclaw_native_sid", "Openclaw Session", "", 1},
      {"five_messages_are_three_turns", "claude", ".claude/projects/p/s.jsonl",
       claude_line("user", "q") + claude_line("assistant", "a") + claude_line("user", "q2") +
           claude_line("assistant", "a2") + claude_line("user", "q3") + claude_line("system", "s"),
       "claude_native_sid", "q", "", 3},
      {"crlf_line_ends", "claude", ".claude/projects/p/s.jsonl",
       R"({"sessionId":"crlf","message":{"role":"user","content":"windows"}})"
       "\r\n"
       R"({"message":{"role":"assistant","content":"ok"}})"
       "\r\n",
       "claude_native_crlf", "windows", "", 1},
      {"invalid_json_line_is_skipped", "claude", ".claude/projects/p/s.jsonl",
       claude_line("user", "q") + "{not json\n\n[1,2\n" + claude_line("assistant", "a") + claude_line("user", "q2"),
       "claude_native_sid", "q", "", 2},
      {"invalid_utf8_line_ends_the_reading", "claude", ".claude/projects/p/s.jsonl",
       claude_line("user", "1") + claude_line("assistant", "2") + claude_line("user", "3") +
           claude_line("assistant", "4") + "{\"x\":\"\xff\xfe\"}\n" + claude_line("user", "6", "late"),
       "claude_native_sid", "1", "", 2},
      {"codex_takes_the_second_session_meta", "codex", ".codex/sessions/2025/01/02/rollout.jsonl", meta1 + meta2,
       "codex_native_m2", "Codex Session", "/second", 0},
      {"codex_counts_only_message_lines", "codex", ".codex/sessions/2025/01/02/rollout.jsonl",
       meta1 +
           R"({"type":"response_item","payload":{"type":"message","role":"user","content":[)"
           R"({"type":"input_text","text":"<environment_context>x"},{"type":"image","text":"no"},)"
           R"({"type":"input_text","text":"codex question"}]}})"
           "\n"
           R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[]}})"
           "\n"
           R"({"type":"response_item","payload":{"type":"function_call","role":"user"}})"
           "\n"
           R"({"type":"event_msg","payload":{"type":"message","role":"user"}})"
           "\n"
           R"({"type":"user_message","payload":{"role":"user","content":"plain"}})"
           "\n"
           R"({"type":"user_message","role":"user"})"
           "\n",
       "codex_native_m1", "codex question", "/first", 2},
      {"gemini_project_from_the_map", "gemini", ".gemini/tmp/proj/chats/s.jsonl",
       R"({"sessionId":"g1","type":"user","content":[{"text":"<system-reminder>"},{"type":"x","text":"gemini q"}]})"
       "\n"
       R"({"type":"gemini","content":"answer"})"
       "\n"
       R"({"type":"info"})"
       "\n"
       R"({"sessionId":"","type":"user","content":"not an array"})"
       "\n",
       "gemini_native_g1", "gemini q", "/work/proj", 2},
      {"gemini_name_given_twice_maps_to_the_greater_folder", "gemini", ".gemini/tmp/dup/chats/s.jsonl", "",
       "gemini_native_s", "Gemini Session", "/b/dup", 0},
      {"gemini_unknown_project_keeps_its_name", "gemini", ".gemini/tmp/other/chats/s.jsonl", "",
       "gemini_native_s", "Gemini Session", "other", 0},
      {"hermes_empty_session_id_is_taken", "hermes", ".hermes/sessions/session_1.json",
       R"({"session_id":"","messages":[{"role":"user","content":"  hermes q  "},{"role":"assistant"},{"role":"tool"}]})",
       "hermes_native_", "hermes q", "", 1},
      {"hermes_without_session_id_takes_the_stem", "hermes", ".hermes/sessions/session_42.json",
       R"({"session_id":7,"messages":[{"role":"user","content":["not","text"]},{"role":"user","content":"second"}]})",
       "hermes_native_session_42", "second", "", 1},
      {"hermes_skips_its_own_notes_only", "hermes", ".hermes/sessions/session_1.json",
       R"({"session_id":"h","messages":[{"role":"user","content":"[Note: x]"},{"role":"user","content":"[CONTEXT y"},)"
       R"({"role":"user","content":"\n <environment_context> hi \n"}]})",
       "hermes_native_h", "<environment_context> hi", "", 2},
  };
}

class SessionReaders : public ::testing::TestWithParam<ReaderCase> {
 protected:
  test::TempSandbox sandbox;
};

TEST_P(SessionReaders, GiveTheRecord) {
  const ReaderCase& c = GetParam();
  const fs::path home = sandbox.home();
  test::put_file(home / ".gemini" / "projects.json", kProjects, kMtime);
  fs::path file = test::put_file(home / c.rel, c.content, kMtime);
  auto s = read_as(c.tool, file, home);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->id, c.id);
  EXPECT_EQ(s->name, c.title);
  EXPECT_EQ(s->tool, c.tool);
  EXPECT_EQ(s->cwd, c.cwd);
  // _native_ has 8 characters: in claude_native_sid it starts at 6, so the token begins at 14 and
  // is sid. For hermes_native_ position 14 is the end of the string, which substr allows, giving
  // an empty token.
  EXPECT_EQ(s->session_token, c.id.substr(c.id.find("_native_") + 8));
  EXPECT_EQ(s->saved_at, "1700000000123");
  EXPECT_EQ(s->file_path, file.string());
  EXPECT_EQ(s->turn_count, c.turns);
}

// The row's name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SessionReaders, ::testing::ValuesIn(reader_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SessionReaderFailures, FilesThatCannotBeReadYieldNothing) {
  test::TempSandbox sandbox;
  const fs::path home = sandbox.home();
  ReadScratch scratch;
  auto candidate = [](const fs::path& p, const char* tool) { return HistoryCandidate{p.string(), {}, tool}; };
  // Hermes files are read whole: malformed JSON or text that is not UTF-8 drops the file.
  fs::path broken = test::put_file(home / "session_1.json", R"({"session_id":"x",)", kMtime);
  EXPECT_FALSE(read_hermes_session(candidate(broken, "hermes"), scratch));
  // In Latin-1 the byte e9 is a whole letter; in UTF-8 it opens a three-byte sequence, and the
  // quote after it cannot continue one.
  fs::path latin1 = test::put_file(home / "session_2.json", "{\"session_id\":\"caf\xe9\"}", kMtime);
  EXPECT_FALSE(read_hermes_session(candidate(latin1, "hermes"), scratch));
  // Missing files, folders and FIFOs (which would block the scan) are not opened.
  EXPECT_FALSE(read_generic_session(candidate(home / "missing.jsonl", "claude"), scratch));
  fs::create_directories(home / "dir.jsonl");
  EXPECT_FALSE(read_codex_session(candidate(home / "dir.jsonl", "codex"), scratch));
  // Nothing opens the FIFO for writing, so a blocking open for reading would hang the test.
  // Without the assert, a FIFO that was never made would pass the next check as a missing file.
  ASSERT_EQ(::mkfifo((home / "fifo.jsonl").c_str(), 0600), 0);
  EXPECT_FALSE(read_generic_session(candidate(home / "fifo.jsonl", "claude"), scratch));
}

// Only the time is dropped: the record itself must still be there. With -5000 the file's time is
// five seconds before the epoch.
TEST(SessionReaderFailures, ATimeBeforeTheEpochGivesAnEmptySavedAt) {
  test::TempSandbox sandbox;
  fs::path file = test::put_file(sandbox.home() / "s.jsonl", claude_line("user", "q"), -5000);
  ReadScratch scratch;
  auto s = read_generic_session(HistoryCandidate{file.string(), {}, "claude"}, scratch);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->saved_at, "");
}

// Lines are gathered from 1 MiB reads: a line may end exactly at a read's end, start in one
// read and end in the next, or be longer than a whole read.
TEST(SessionReaderLines, LinesAcrossAndBeyondTheReadBufferAreAllSeen) {
  test::TempSandbox sandbox;
  std::string content;
  uint32_t messages = 0;
  // Has to match the reader's read size; otherwise the lines below would no longer end near the
  // edges of its reads.
  const size_t chunk = size_t{1} << 20;
  // Needs a total_len of at least 46, the 42 bytes of head plus the 4 of tail; below that the
  // unsigned subtraction for filler would wrap. As assistant messages, these lines cannot supply
  // the title.
  auto add_padded_line = [&](size_t total_len) {
    // claude_line's fixed part, then filler text so the line (with its line feed) has total_len bytes.
    std::string head = R"({"message":{"role":"assistant","content":")";
    std::string tail = "\"}}\n";
    size_t filler = total_len - head.size() - tail.size();
    content += head + std::string(filler, 'x') + tail;
    ++messages;
  };
  // Each pass adds a long line, then a 100-byte one that ends end_offset bytes past a multiple of
  // 1 MiB. With 0 the line feed is the last byte before the boundary, with 1 the first byte after
  // it.
  for (size_t end_offset : {size_t{0}, size_t{1}, size_t{2}, size_t{63}, size_t{64}, size_t{65}}) {
    // Fill up to just before the next read boundary, then a line that ends there +- offset.
    size_t boundary = (content.size() / chunk + 1) * chunk;
    // First pass: content is empty, so boundary and need are 1048576 and the lines take 1048476
    // and 100 bytes. Second pass: boundary is 2097152 and need 1048577, so the short line ends one
    // byte past it.
    size_t need = boundary - content.size() + end_offset;
    // At least 200 bytes leave 100 or more for each of the two lines, above the 46 that
    // add_padded_line needs. Adding a whole chunk keeps the same offset from a boundary.
    if (need < 200) need += chunk;
    add_padded_line(need - 100);
    add_padded_line(100);
  }
  add_padded_line(3 * chunk + 17);  // longer than a read: the buffer has to grow
  // The sole user line comes last, so finding its text as the title shows that the reading got to
  // the end of the file.
  content += claude_line("user", "last");
  ++messages;
  fs::path file = test::put_file(sandbox.home() / "big.jsonl", content, kMtime);
  ReadScratch scratch;
  auto s = read_generic_session(HistoryCandidate{file.string(), {}, "claude"}, scratch);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->turn_count, turns_from_count(messages));
  EXPECT_EQ(s->name, "last");
}

// A line longer than the bound cannot be read: reading stops there, what came before stands,
// and the buffer never grows past the bound.
TEST(SessionReaderLines, ALineOverTheBoundEndsTheReading) {
  test::TempSandbox sandbox;
  const std::string head = R"({"message":{"role":"assistant","content":")";
  const std::string tail = "\"}}\n";
  // bytes leaves out the line feed: tail contains it, and the + 1 makes up for that.
  auto line_of = [&](size_t bytes) { return head + std::string(bytes - head.size() - tail.size() + 1, 'x') + tail; };
  for (size_t line_bytes : {kMaxJsonLineBytes, kMaxJsonLineBytes + 1}) {
    SCOPED_TRACE(line_bytes);
    std::string content = claude_line("user", "first") + line_of(line_bytes) + claude_line("user", "after");
    fs::path file = test::put_file(sandbox.home() / "long.jsonl", content, kMtime);
    ReadScratch scratch;
    auto s = read_generic_session(HistoryCandidate{file.string(), {}, "claude"}, scratch);
    ASSERT_TRUE(s);
    const bool within = line_bytes <= kMaxJsonLineBytes;
    // At the bound all three messages count, giving 2 turns. One byte more and just the first is
    // counted, giving 1.
    EXPECT_EQ(s->turn_count, turns_from_count(within ? 3 : 1));
    // Room for the longest line, one further byte and the padding simdjson requires past the end
    // of its input.
    EXPECT_LE(scratch.buffer.size(), kMaxJsonLineBytes + 1 + simdjson::SIMDJSON_PADDING);
  }
}

TEST(SessionText, RulesForTitlesInjectedTextAndTurns) {
  EXPECT_EQ(title_from_text(""), "");
  EXPECT_EQ(title_from_text("a\nb"), "a b");
  // A no-break space and an em space come first: the leading white space skipped is not just
  // ASCII's.
  EXPECT_TRUE(is_injected_text("\u00a0\u2003# AGENTS.md rules"));
  EXPECT_TRUE(is_injected_text("<command-name>/clear</command-name>"));
  // A marker counts only at the start of the text, and its case matters, as the next check shows.
  EXPECT_FALSE(is_injected_text("see <environment_context>"));
  EXPECT_FALSE(is_injected_text("# agents.md"));
  EXPECT_EQ(turns_from_count(0), 0u);
  EXPECT_EQ(turns_from_count(1), 1u);
  EXPECT_EQ(turns_from_count(4), 2u);
  EXPECT_EQ(turns_from_count(5), 3u);
  // Half of 4294967295, rounded up. Computing (count + 1) / 2 in 32 bits would wrap to 0 here.
  EXPECT_EQ(turns_from_count(UINT32_MAX), 2147483648u);
  // The two hyphens after the drive letter become a colon and a backslash, and a later pair
  // becomes a backslash. Single hyphens stay, so Users-me-app is not split into folders.
  EXPECT_EQ(decode_drive_folder_name("C--Users-me-app"), "C:\\Users-me-app");
  EXPECT_EQ(decode_drive_folder_name("C--work--app"), "C:\\work\\app");
  EXPECT_EQ(decode_drive_folder_name("no-drive"), "");
  // A dot at the very start does not begin an extension; in ..jsonl the last dot is at position 1
  // and does.
  EXPECT_EQ(extension_of(".jsonl"), std::nullopt);
  EXPECT_EQ(extension_of("a.jsonl.bak"), "bak");
  EXPECT_EQ(extension_of("..jsonl"), "jsonl");
  EXPECT_EQ(stem_of("a.b.jsonl"), "a.b");
}

}  // namespace
}  // namespace tasven::workspace
