/*
 * Runs the access rules through tables of inputs and expected answers. Plugin commands need three
 * things at once: a granted key, a window label that fits a pattern, and a local page. Program
 * commands follow a separate rule that takes the window label and the page's address and is
 * stricter about the window. The tests share no state and may run in any order.
 */
#include "context/acl.h"

#include <gtest/gtest.h>

#include <string>

namespace tasven::context {
namespace {

// One question to acl_allows and its answer. The views refer to string literals, which live as
// long as the program, so the table may keep them without copies.
struct AclCase {
  const char* name;
  std::string_view key;
  std::string_view label;
  bool local;
  bool allowed;
};

// Most refused rows change one input of an allowed one, so a failure points at the rule that
// slipped. Dialog open from "detached-" passes because the star may stand for nothing, while
// "detached" lacks the dash and is refused.
TEST(Acl, DecidesCommandsByKeyWindowAndOrigin) {
  const AclCase cases[] = {
      // What the interface relies on, from the window "main".
      {"version", "plugin:app|version", "main", true, true},
      {"listen", "plugin:event|listen", "main", true, true},
      {"unlisten", "plugin:event|unlisten", "main", true, true},
      {"read text", "plugin:clipboard-manager|read_text", "main", true, true},
      {"write text", "plugin:clipboard-manager|write_text", "main", true, true},
      {"dialog open", "plugin:dialog|open", "main", true, true},
      {"drag", "plugin:window|start_dragging", "main", true, true},
      {"toggle maximize", "plugin:window|internal_toggle_maximize", "main", true, true},
      // Near neighbours of granted commands that must stay out.
      {"read image", "plugin:clipboard-manager|read_image", "main", true, false},
      {"clear", "plugin:clipboard-manager|clear", "main", true, false},
      {"read html", "plugin:clipboard-manager|read_html", "main", true, false},
      {"ask", "plugin:dialog|ask", "main", true, false},
      {"confirm", "plugin:dialog|confirm", "main", true, false},
      {"always on top", "plugin:window|set_always_on_top", "main", true, false},
      {"decorations", "plugin:window|set_decorations", "main", true, false},
      {"fullscreen", "plugin:window|set_fullscreen", "main", true, false},
      {"set title", "plugin:window|set_title", "main", true, false},
      {"min size", "plugin:window|set_min_size", "main", true, false},
      {"register all", "plugin:global-shortcut|register_all", "main", true, false},
      {"unknown part", "plugin:shell|execute", "main", true, false},
      {"prefix of a key", "plugin:app|vers", "main", true, false},
      {"key with suffix", "plugin:app|version2", "main", true, false},
      {"different case", "plugin:App|version", "main", true, false},
      {"program command", "vado_terminal_start", "main", true, false},
      {"empty key", "", "main", true, false},
      // The window patterns.
      {"island", "plugin:dialog|open", "island", true, true},
      {"detached", "plugin:dialog|open", "detached-42", true, true},
      {"detached bare prefix", "plugin:dialog|open", "detached-", true, true},
      {"detached without dash", "plugin:dialog|open", "detached", true, false},
      {"main prefix only", "plugin:dialog|open", "main2", true, false},
      {"island prefix only", "plugin:dialog|open", "islands", true, false},
      {"other window", "plugin:dialog|open", "settings", true, false},
      {"empty label", "plugin:dialog|open", "", true, false},
      {"label is a pattern", "plugin:dialog|open", "detached-*", true, true},
      {"star label", "plugin:dialog|open", "*", true, false},
      // Remote pages get nothing, even from "main".
      {"remote page", "plugin:app|version", "main", false, false},
  };
  for (const AclCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(acl_allows(c.key, c.label, c.local), c.allowed);
  }
}

TEST(Acl, EveryGrantedCommandFollowsTheWindowAndOriginRules) {
  const GrantTable& table = grant_table();
  // The count makes a change to the grants deliberate: adding or removing one means changing this
  // number too. The loop below reads the table itself, so a new key is covered without being
  // listed here.
  ASSERT_EQ(table.commands.size(), 110u);
  for (std::string_view key : table.commands) {
    SCOPED_TRACE(std::string(key));
    EXPECT_TRUE(acl_allows(key, "main", true));
    // The three allowed labels stand for the three window patterns. "popup" fits none of them, and
    // the last check shows that a page that is not local is refused even in the main window.
    EXPECT_TRUE(acl_allows(key, "detached-x", true));
    EXPECT_TRUE(acl_allows(key, "island", true));
    EXPECT_FALSE(acl_allows(key, "popup", true));
    EXPECT_FALSE(acl_allows(key, "main", false));
  }
}

TEST(Acl, RejectionTextNamesTheCommand) {
  EXPECT_EQ(acl_rejection_text("plugin:dialog|ask"), "Command plugin:dialog|ask not allowed by ACL");
}

// A star matches any run of characters, also an empty one, and the comparison respects case. The
// matcher must not settle for the first fit: for "a*b" and "abab" the star has to take "ba", since
// stopping at the first b would leave "ab" over.
TEST(Acl, WindowLabelPatterns) {
  struct Case {
    std::string_view pattern, label;
    bool match;
  };
  const Case cases[] = {
      {"main", "main", true},     {"main", "Main", false},       {"main", "mai", false},
      {"*", "", true},            {"*", "anything", true},       {"a*", "a", true},
      {"*x", "xxx", true},        {"*x", "xxy", false},          {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false}, {"a*b", "abab", true},         {"a*b", "abx", false},
      {"**", "z", true},          {"detached-*", "detached-", true}, {"", "", true},
      {"", "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + std::string(c.label));
    EXPECT_EQ(window_label_matches(c.pattern, c.label), c.match);
  }
}

TEST(Acl, ProgramCommandsOnlyFromMainWindowOfTheAppOrigin) {
  struct Case {
    std::string_view label, uri;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "app://localhost", true},
      {"main", "app://localhost/", true},
      {"main", "app://localhost/index.html", true},
      {"main", "app://localhost/index.html?x=1#top", true},
      {"main", "app://localhost?x", true},
      {"main", "app://localhost#frag", true},
      {"main", "app://localhost.evil/index.html", false},
      {"main", "app://localhostx", false},
      {"main", "app://localhost:8080/", false},
      {"main", "app://localhost@evil/", false},
      {"main", "app://user@localhost/", false},
      {"main", "http://localhost/", false},
      {"main", "https://localhost/", false},
      {"main", "APP://localhost/", false},
      {"main", "app:/localhost/", false},
      {"main", "app://localhos", false},
      {"main", "asset://localhost/", false},
      {"main", "about:blank", false},
      {"main", "", false},
      {"island", "app://localhost/", false},
      {"detached-1", "app://localhost/", false},
      {"", "app://localhost/", false},
  };
  for (const Case& c : cases) {
    // These cases have no name, so label and address together identify the failing row.
    SCOPED_TRACE(std::string(c.label) + " @ " + std::string(c.uri));
    EXPECT_EQ(program_command_allowed(c.label, c.uri), c.allowed);
  }
}

}  // namespace
}  // namespace tasven::context
