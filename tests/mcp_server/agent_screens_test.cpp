// read_pane and send_to_pane on what real agent CLIs printed (tests/fixtures/agent_screens,
// recorded with tests/agents/record_screen.mjs: each CLI answers "are you there" with "ok",
// then "say hello" with "hello from fake llm"). Stripping the escape sequences from such output glued words together where the
// CLI skipped cells with cursor moves ("hellofromfakellm"), kept bells and shift characters,
// and kept every redraw of the input box and spinner.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "mcp_server/pane_fixture.h"
#include "mcp_server/pane_tools.h"
#include "mcp_server/send_to_pane.h"

namespace tasven::mcp {
namespace {

struct Recording {
  std::string output;
  uint16_t cols = 0;
  uint16_t rows = 0;
  size_t typed_at = 0;  // bytes that had come when "say hello" was typed
};

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Recording recording(const std::string& cli) {
  const std::string base = std::string(TASVEN_TEST_FIXTURES) + "/agent_screens/" + cli;
  auto facts = json::parse(file_text(base + ".json"));
  return {file_text(base + ".out"), facts["cols"], facts["rows"], facts["typed_at"]};
}

size_t lines_with(const std::string& text, const std::string& part) {
  size_t n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
  return n;
}

bool has_control_characters(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\n') || u == 0x7F;
  });
}

struct Cli {
  const char* name;
  const char* banner;       // drawn at start-up, before anything was typed
  const char* first_asked;  // the first question, as the CLI shows it once asked
  const char* input_box;    // a line of the input box, which every keystroke redraws
};

const Cli kClis[] = {
    {"claude", "Claude Code v", "❯ are you there", "bypass permissions on"},
    {"codex", "OpenAI Codex", "› are you there", "Ask Codex to do anything"},
    {"gemini", "Gemini CLI v", "> are you there", "Type your message"},
};

class AgentScreens : public test::PaneFixture {
 protected:
  ScreenReader reader{screen_reader_beside_program()};
  Expected<std::string> read_tail() {
    auto tail = read_pane_tail(map, "T::pane-2", 200, reader);
    if (!tail) return fail(tail.error());
    return tail->output;
  }
  // The recording as the pane's kept output, in entries of a size the emitter flushes;
  // returns the mark that typing would have taken.
  OutputMark keep(const Recording& r) {
    auto session = test::make_session({});
    auto buffer = session->output_buffer->lock();
    (*buffer)->resize(r.cols, r.rows);
    auto append_chunks = [&](std::string_view bytes) {
      for (size_t at = 0; at < bytes.size(); at += 700) (*buffer)->append(std::string(bytes.substr(at, 700)));
    };
    append_chunks(std::string_view(r.output).substr(0, r.typed_at));
    OutputMark mark{session->output_buffer, (*buffer)->appended};
    append_chunks(std::string_view(r.output).substr(r.typed_at));
    buffer.reset();
    put("T::pane-2", session);
    return mark;
  }
};

// read_pane gives the whole screen and its scroll-back; send_to_pane what came or changed
// since its text was typed, so not the start-up banner nor the first exchange.
TEST_F(AgentScreens, ThePaneToolsGiveTheTextAsThePaneShowsIt) {
  for (const auto& cli : kClis) {
    for (bool since_typed : {false, true}) {
      SCOPED_TRACE(std::string(cli.name) + (since_typed ? ", send_to_pane" : ", read_pane"));
      auto mark = keep(recording(cli.name));
      Expected<std::string> text = since_typed ? pane_read_output(map, "T::pane-2", mark, reader, "say hello") : read_tail();
      ASSERT_TRUE(text) << text.error();
      SCOPED_TRACE(*text);
      // send_to_pane's exchange begins with the text it typed.
      if (since_typed) {
        EXPECT_NE(text->substr(0, text->find('\n')).find("say hello"), std::string::npos);
      }
      EXPECT_EQ(lines_with(*text, "hello from fake llm"), 1u);
      EXPECT_FALSE(has_control_characters(*text));
      const size_t before_typing = since_typed ? 0 : 1;
      EXPECT_EQ(lines_with(*text, cli.banner), before_typing);
      EXPECT_EQ(lines_with(*text, cli.first_asked), before_typing);
      // Redrawn at every keystroke; send_to_pane has it when it changed since.
      EXPECT_LE(lines_with(*text, cli.input_box), 1u);
      EXPECT_GE(lines_with(*text, cli.input_box), before_typing);
    }
  }
}

}  // namespace
}  // namespace tasven::mcp
