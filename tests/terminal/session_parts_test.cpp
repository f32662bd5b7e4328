// The small parts a terminal session is made of: its output buffer, its close channel, the
// channel from the output reader to the emitter, and the resume profiles.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <functional>
#include <future>
#include <numeric>
#include <thread>
#include <tuple>

#include "terminal/block_channel.h"
#include "terminal/resume_profile.h"
#include "terminal/session.h"

namespace tasven::terminal {
namespace {

using namespace std::chrono_literals;

// A call that may block, run on a thread of its own. A thread still blocked when the test
// ends is left behind (it holds its own references), so that a failing test ends too.
class Background {
 public:
  // The caller's op must own whatever it touches, usually through shared pointers captured by
  // value, because its thread may still be running after the test body has gone.
  explicit Background(std::function<void()> op) {
    // The thread shares ownership of the promise, since it fulfils it after the constructor has
    // returned and perhaps after this object is destroyed.
    auto done = std::make_shared<std::promise<void>>();
    finished_ = done->get_future();
    thread_ = std::thread([op = std::move(op), done] {
      op();
      done->set_value();
    });
  }
  // Destroying a joinable std::thread would terminate the process, so a thread that was not joined
  // is let go here. The future comes from a promise, so its own destructor does not wait for the
  // call, as one from std::async would.
  ~Background() {
    if (thread_.joinable()) thread_.detach();
  }
  // Whether the call has returned by the deadline.
  bool returned(std::chrono::seconds deadline = 10s) {
    // Running out of time leaves the thread alone, so the same object can be asked again later,
    // for instance after a receive has made room.
    if (finished_.wait_for(deadline) != std::future_status::ready) return false;
    // The promise is already fulfilled, so this join waits only for the thread to wind down. The
    // joinable check allows a second call after a successful one.
    if (thread_.joinable()) thread_.join();
    return true;
  }
  bool returned_already() { return finished_.wait_for(0s) == std::future_status::ready; }

 private:
  std::future<void> finished_;
  std::thread thread_;
};

// The temporary lives until the whole expression is evaluated, so the wait of up to 10 s finishes
// before the destructor can detach the thread.
bool returns_within(std::function<void()> op) { return Background(std::move(op)).returned(); }

// Adds the sizes up afresh, as an independent check on the running count in b.bytes. The start
// value is size_t{0} because std::accumulate sums in the type of that argument, and a plain 0
// would sum in int.
size_t sum_of_sizes(const OutputBuffer& b) {
  return std::accumulate(b.entries.begin(), b.entries.end(), size_t{0},
                         [](size_t n, const std::string& e) { return n + e.size(); });
}

TEST(OutputBuffer, KeepsTheNewest2000Entries) {
  OutputBuffer b;
  // Appends "0" to "2000", which is one entry more than the cap, so exactly "0" has to go and "1"
  // becomes the oldest.
  for (int i = 0; i < 2001; ++i) b.append(std::to_string(i));
  ASSERT_EQ(b.entries.size(), OutputBuffer::kMaxEntries);
  EXPECT_EQ(b.entries.front(), "1");
  EXPECT_EQ(b.entries.back(), "2000");
  EXPECT_EQ(b.bytes, sum_of_sizes(b));
}

TEST(OutputBuffer, KeepsAtMost8MiBButAlwaysTheNewestEntry) {
  const size_t mib = 1u << 20;
  OutputBuffer b;
  b.append(std::string(3 * mib, 'a'));
  b.append(std::string(3 * mib, 'b'));
  b.append(std::string(2 * mib, 'c'));  // exactly 8 MiB: all stay
  ASSERT_EQ(b.entries.size(), 3u);
  b.append("d");  // one byte over: the oldest goes
  ASSERT_EQ(b.entries.size(), 3u);
  EXPECT_EQ(b.entries.front()[0], 'b');
  // 8 MiB + 1 is over the cap. Dropping the 3 MiB of 'a' leaves 3 + 2 MiB and the one byte of "d",
  // and nothing more is dropped once the total fits.
  EXPECT_EQ(b.bytes, 5 * mib + 1);

  b.append(std::string(9 * mib, 'e'));  // larger than the cap on its own
  ASSERT_EQ(b.entries.size(), 1u);
  EXPECT_EQ(b.entries.front().size(), 9 * mib);
  // The 9 MiB entry was kept only for being the newest. With "f" behind it that protection ends,
  // and it is dropped, leaving one byte.
  b.append("f");
  ASSERT_EQ(b.entries.size(), 1u);
  EXPECT_EQ(b.entries.front(), "f");
  EXPECT_EQ(b.bytes, 1u);
}

TEST(OutputBuffer, ByteCountFollowsEveryChange) {
  OutputBuffer b;
  for (size_t i = 0; i < 3000; ++i) {
    // The lengths jump about between 0 and 8999: 0, 7919, 6838 and so on, an empty entry included.
    // Together they come to roughly 13 million bytes, well past 8 MiB, so the loop also covers
    // appends that drop old entries.
    b.append(std::string((i * 7919) % 9000, 'x'));
    ASSERT_EQ(b.bytes, sum_of_sizes(b)) << i;
    ASSERT_LE(b.entries.size(), OutputBuffer::kMaxEntries);
  }
}

TEST(OutputBuffer, KeepsTheSizesItsEntriesWereDrawnFor) {
  using Sizes = std::vector<std::tuple<size_t, uint16_t, uint16_t>>;
  // Copies the size records into tuples so that whole lists compare with ==. In each, `from` is
  // the number of the first entry drawn at that size, counted over all appends and not as an index
  // into the entries still kept.
  auto sizes = [](const OutputBuffer& b) {
    Sizes out;
    for (const auto& s : b.sizes) out.emplace_back(s.from, s.cols, s.rows);
    return out;
  };
  OutputBuffer b;
  b.resize(120, 24);
  b.resize(80, 24);  // nothing drawn at 120 columns
  EXPECT_EQ(sizes(b), (Sizes{{0, 80, 24}}));
  b.append("a");
  b.resize(80, 24);  // the same size again
  b.append("b");
  b.resize(100, 30);
  // "a" and "b" are entries 0 and 1, so the 100 x 30 size starts at entry 2. The repeated 80 x 24
  // added no record of its own.
  EXPECT_EQ(sizes(b), (Sizes{{0, 80, 24}, {2, 100, 30}}));
  // Once every entry drawn at 80 columns is dropped, their size goes too.
  for (size_t i = 0; i < OutputBuffer::kMaxEntries; ++i) b.append("c");
  b.resize(90, 30);
  // 2 + 2000 entries have been appended and the newest 2000 are kept, so entries 0 and 1 are gone,
  // and with them the 80-column record. The next entry would be number 2002, where 90 x 30 starts.
  EXPECT_EQ(sizes(b), (Sizes{{2, 100, 30}, {2 + OutputBuffer::kMaxEntries, 90, 30}}));
}

TEST(CloseChannel, AMessageWakesTheReceiver) {
  auto ch = std::make_shared<CloseChannel>();
  CloseChannel::Sender sender(ch);
  CloseChannel::Sender copy(sender);
  Background receiver([ch] { ch->receive(); });
  // The receiver's thread may not have reached receive() yet. As messages are counted, one sent
  // early is still there when it does, so the test holds in either order.
  EXPECT_TRUE(copy.send());
  EXPECT_TRUE(receiver.returned());

  // Messages are counted: two sends let two receives through while the senders live.
  EXPECT_TRUE(sender.send());
  EXPECT_TRUE(sender.send());
  EXPECT_TRUE(returns_within([ch] {
    ch->receive();
    ch->receive();
  }));
}

TEST(CloseChannel, TheLastSenderGoneWakesTheReceiver) {
  auto ch = std::make_shared<CloseChannel>();
  std::optional<CloseChannel::Sender> first(std::in_place, ch);
  std::optional<CloseChannel::Sender> second(std::in_place, *first);
  std::optional<CloseChannel::Sender> moved(std::in_place, ch);
  // The move hands over the sender's place instead of adding one, so three senders are live here:
  // first, second and target.
  std::optional<CloseChannel::Sender> target(std::in_place, std::move(*moved));

  // No message is sent in this test, so only the end of the last live sender can wake this
  // receive.
  Background receiver([ch] { ch->receive(); });
  first.reset();
  second.reset();
  target.reset();
  moved.reset();  // moved from: no longer a sender, and its end must not count twice
  ASSERT_TRUE(receiver.returned());
  EXPECT_TRUE(returns_within([ch] { ch->receive(); })) << "with no sender left, receive never blocks";
}

TEST(CloseChannel, SendFailsOnceTheReceiverIsGone) {
  auto ch = std::make_shared<CloseChannel>();
  CloseChannel::Sender sender(ch);
  CloseChannel::Sender copy(sender);
  EXPECT_TRUE(sender.send());
  // Whether the receiver is there is kept in the shared channel, not in each sender, so the copy
  // fails below just as the original does.
  ch->drop_receiver();
  EXPECT_FALSE(sender.send());
  EXPECT_FALSE(copy.send());
}

TEST(BlockChannel, DeliversBlocksInOrderThenTheEnd) {
  BlockChannel ch(16);
  ASSERT_TRUE(ch.send("one"));
  ASSERT_TRUE(ch.send("two"));
  // Closing does not discard what is queued: both blocks are still delivered, and Closed comes
  // only after them.
  ch.close();
  std::string block;
  ASSERT_EQ(ch.receive(block, std::nullopt), BlockChannel::Received::Block);
  EXPECT_EQ(block, "one");
  ASSERT_EQ(ch.receive(block, Clock::now() - 1s), BlockChannel::Received::Block) << "queued beats an old deadline";
  EXPECT_EQ(block, "two");
  EXPECT_EQ(ch.receive(block, std::nullopt), BlockChannel::Received::Closed);
  // Closed is a lasting state: it is reported again on a further call, and at once, without
  // waiting out the hour.
  EXPECT_EQ(ch.receive(block, Clock::now() + 1h), BlockChannel::Received::Closed);
}

TEST(BlockChannel, AnEmptyChannelTimesOutAtTheDeadline) {
  BlockChannel ch(16);
  std::string block = "untouched";
  EXPECT_EQ(ch.receive(block, Clock::now() - 1ms), BlockChannel::Received::TimedOut);
  EXPECT_EQ(ch.receive(block, Clock::now() + 5ms), BlockChannel::Received::TimedOut);
  // A timeout leaves the caller's string as it was, so a receiver may keep earlier content in it.
  EXPECT_EQ(block, "untouched");
}

TEST(BlockChannel, ASendThatFitsDoesNotWait) {
  // The capacity counts bytes, not blocks: "ab" and "cd" make 4 and fill it exactly.
  auto ch = std::make_shared<BlockChannel>(4);
  EXPECT_TRUE(returns_within([ch] {
    EXPECT_TRUE(ch->send("ab"));
    EXPECT_TRUE(ch->send("cd"));  // exactly full
  }));
  auto big = std::make_shared<BlockChannel>(4);
  EXPECT_TRUE(returns_within([big] { EXPECT_TRUE(big->send(std::string(100, 'x'))); }))
      << "an empty channel takes one block of any size";
}

TEST(BlockChannel, AFullChannelHoldsTheSenderUntilAReceiveMakesRoom) {
  auto ch = std::make_shared<BlockChannel>(4);
  ASSERT_TRUE(ch->send("abcd"));
  auto accepted = std::make_shared<std::atomic<bool>>(false);
  // The flag starts false, so finding it true later shows that send returned true. It is shared
  // because the sender's thread may outlive the test.
  Background sender([ch, accepted] { *accepted = ch->send("e"); });
  // However long this takes, a correct channel has not taken "e" yet; the pause only gives a
  // faulty one the chance to show itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sender.returned_already());

  std::string block;
  // Taking "abcd" out empties the channel, and the waiting one-byte block then fits.
  ASSERT_EQ(ch->receive(block, std::nullopt), BlockChannel::Received::Block);
  EXPECT_EQ(block, "abcd");
  ASSERT_TRUE(sender.returned());
  EXPECT_TRUE(accepted->load());
  ASSERT_EQ(ch->receive(block, std::nullopt), BlockChannel::Received::Block);
  EXPECT_EQ(block, "e");
}

TEST(BlockChannel, DroppingTheReceiverReleasesAndFailsSenders) {
  auto ch = std::make_shared<BlockChannel>(4);
  ASSERT_TRUE(ch->send("abcd"));
  // Starts true, the opposite of the test above, so that only a failed send can make it false.
  auto accepted = std::make_shared<std::atomic<bool>>(true);
  Background blocked([ch, accepted] { *accepted = ch->send("efgh"); });
  // It does not matter whether the other thread is already blocked: a send that begins after the
  // drop fails as well.
  ch->drop_receiver();
  ASSERT_TRUE(blocked.returned());
  EXPECT_FALSE(accepted->load());
  EXPECT_FALSE(ch->send("late"));
  // Even an empty block, which needs no room, is refused once the receiver is gone.
  EXPECT_FALSE(ch->send(""));
}

TEST(BlockChannel, ADiscardDropsWhatIsQueuedTellsTheReceiverOnceAndFreesABlockedSender) {
  auto ch = std::make_shared<BlockChannel>(4);
  ASSERT_TRUE(ch->send("abcd"));
  auto accepted = std::make_shared<std::atomic<bool>>(false);
  Background blocked([ch, accepted] { *accepted = ch->send("efgh"); });
  // Should the sender not have started yet, its block simply goes into the emptied channel. Either
  // way "efgh" is queued after the discard and survives it.
  ch->discard_queued();
  ASSERT_TRUE(blocked.returned());
  EXPECT_TRUE(accepted->load()) << "the sender's block was read after the discard began";
  EXPECT_EQ(ch->discards(), 1u);

  std::string block;
  // The notice comes ahead of blocks sent after the discard, so a receiver can reset its state
  // before it handles new output.
  EXPECT_EQ(ch->receive(block, std::nullopt), BlockChannel::Received::Discarded);
  EXPECT_EQ(ch->receive(block, std::nullopt), BlockChannel::Received::Block);
  EXPECT_EQ(block, "efgh");
  ch->close();
  EXPECT_EQ(ch->receive(block, std::nullopt), BlockChannel::Received::Closed);
}

using Received = BlockChannel::Received;

TEST(BlockChannel, AGatheringReceiverWaitsForItsAmountOrTheDeadline) {
  auto ch = std::make_shared<BlockChannel>(64);
  ASSERT_TRUE(ch->send("abc"));
  std::string into = ">";
  // The last two arguments are the amount to wait for, 8 bytes, and the share to take at most
  // before stopping, 100. Blocks are appended to the string, so the ">" already in it stays.
  EXPECT_EQ(ch->receive_into(into, Clock::now() + 20ms, 8, 100), Received::Block) << "less than asked for, at the deadline";
  EXPECT_EQ(into, ">abc");
  EXPECT_EQ(ch->receive_into(into, Clock::now() + 5ms, 8, 100), Received::TimedOut);
  EXPECT_EQ(into, ">abc");

  auto got = std::make_shared<std::string>();
  // With the deadline an hour away, only the eighth byte can wake this call within the 10 s that
  // returned() allows.
  Background receiver([ch, got] { EXPECT_EQ(ch->receive_into(*got, Clock::now() + 1h, 8, 100), Received::Block); });
  ASSERT_TRUE(ch->send("1234"));
  // However long this takes, a correct channel keeps the receiver waiting for 8 bytes; the
  // pause only gives a faulty one the chance to show itself.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(receiver.returned_already());
  ASSERT_TRUE(ch->send("5678"));
  ASSERT_TRUE(receiver.returned()) << "the amount reached wakes it long before the deadline";
  EXPECT_EQ(*got, "12345678");
}

TEST(BlockChannel, AGatheringReceiverTakesWholeBlocksUpToItsShare) {
  BlockChannel ch(64);
  for (const char* b : {"ab", "cd", "ef", "gh"}) ASSERT_TRUE(ch.send(b));
  std::string into;
  // "ab" gives 2 bytes, under the share of 3, so "cd" is taken too. That makes 4, and the call
  // stops without splitting a block.
  EXPECT_EQ(ch.receive_into(into, std::nullopt, 1, 3), Received::Block);
  EXPECT_EQ(into, "abcd") << "blocks stay whole; the one that reaches the share is the last";
  into.clear();
  EXPECT_EQ(ch.receive_into(into, std::nullopt, 1, 0), Received::Block);
  EXPECT_EQ(into, "ef") << "one block at least";
  ch.close();
  into.clear();
  EXPECT_EQ(ch.receive_into(into, std::nullopt, 100, 100), Received::Block) << "the end wakes it for what is left";
  EXPECT_EQ(into, "gh");
  EXPECT_EQ(ch.receive_into(into, std::nullopt, 100, 100), Received::Closed);
}

TEST(BlockChannel, AGatheringReceiverIsWokenByAFullChannelAndByADiscard) {
  auto ch = std::make_shared<BlockChannel>(4);
  ASSERT_TRUE(ch->send("abcd"));
  Background sender([ch] { EXPECT_TRUE(ch->send("efgh")); });
  std::string into;
  // Wanting more than the channel holds must not leave both sides waiting on each other.
  EXPECT_TRUE(returns_within([ch, &into] { EXPECT_EQ(ch->receive_into(into, std::nullopt, 100, 1), Received::Block); }));
  EXPECT_EQ(into, "abcd");
  // Waiting for the sender makes sure "efgh" is in the queue, so that the discard below has
  // something to drop.
  ASSERT_TRUE(sender.returned());

  ch->discard_queued();
  EXPECT_TRUE(returns_within([ch] {
    std::string dropped;
    EXPECT_EQ(ch->receive_into(dropped, std::nullopt, 100, 100), Received::Discarded);
    EXPECT_EQ(dropped, "");
  }));
  ASSERT_TRUE(ch->send("ij"));
  into.clear();
  // The deadline is already reached, so the call hands over the 2 bytes it has instead of waiting
  // for 100.
  EXPECT_EQ(ch->receive_into(into, Clock::now(), 100, 100), Received::Block);
  EXPECT_EQ(into, "ij");
}

TEST(ResumeProfile, TheThreeRowsAndNothingElse) {
  const ResumeProfile* claude = find_resume_profile(std::string("claude"));
  ASSERT_NE(claude, nullptr);
  EXPECT_EQ(claude->name, "claude");
  EXPECT_EQ(claude->resume_args, std::vector<std::string>{"--resume"});
  EXPECT_TRUE(claude->extra_args.empty());
  EXPECT_EQ(claude->waiting_markers, (std::vector<std::string>{"\u276F", "> "}));
  EXPECT_EQ(claude->command, "claude");
  // Compares addresses, not contents: a lookup returns a pointer to one lasting row and not to a
  // fresh copy.
  EXPECT_EQ(find_resume_profile(std::string("claude")), claude) << "the same row every time";

  const ResumeProfile* gemini = find_resume_profile(std::string("gemini"));
  ASSERT_NE(gemini, nullptr);
  EXPECT_EQ(gemini->waiting_markers, std::vector<std::string>{"\u2726"});
  EXPECT_EQ(gemini->command, "gemini");
  EXPECT_EQ(gemini->token_capture_pattern, claude->token_capture_pattern);
  EXPECT_EQ(gemini->token_pattern, claude->token_pattern);

  const ResumeProfile* hermes = find_resume_profile(std::string("hermes"));
  ASSERT_NE(hermes, nullptr);
  EXPECT_EQ(hermes->waiting_markers, std::vector<std::string>{"\u276F"});
  EXPECT_EQ(hermes->command, "hermes");

  // Names match exactly, so "Claude" with a capital finds nothing, and neither does an empty or
  // absent name.
  for (const std::optional<std::string>& tool :
       {std::optional<std::string>("Claude"), std::optional<std::string>("codex"), std::optional<std::string>("qwen"),
        std::optional<std::string>(""), std::optional<std::string>()}) {
    SCOPED_TRACE(tool.value_or("(none)"));
    EXPECT_EQ(find_resume_profile(tool), nullptr);
  }
}

TEST(ResumeProfile, PatternsCaptureAndCheckTokens) {
  struct Case {
    const char* tool;
    std::string output;
    std::optional<std::string> captured;
  };
  const std::nullopt_t none = std::nullopt;
  // For claude, white space must follow the colon, a line break included, and the hex digits must
  // be lower case. For hermes, the parts are joined by underscores, and text around the token is
  // left out of the capture.
  const Case capture_cases[] = {
      {"claude", "Session ID:  0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 (resume later)", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
      {"claude", "Session ID:\n0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
      {"claude", "Session ID: 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", none},
      {"claude", "Session ID:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", none},
      {"gemini", "x Session ID: 00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
      {"hermes", "saved as 20240131_235959_abcdef.", "20240131_235959_abcdef"},
      {"hermes", "saved as 20240131-235959-abcdef", none},
  };
  for (const auto& c : capture_cases) {
    SCOPED_TRACE(c.output);
    RE2 re(*find_resume_profile(std::string(c.tool))->token_capture_pattern);
    // RE2 reports a malformed pattern through ok() and does not throw, so without this check a
    // broken pattern would look like one that merely found nothing.
    ASSERT_TRUE(re.ok()) << re.error();
    std::string token;
    bool found = RE2::PartialMatch(c.output, re, &token);
    // The token counts only if the match succeeded. Turning a miss into nullopt keeps it apart
    // from an empty capture.
    EXPECT_EQ(found ? std::optional<std::string>(token) : std::nullopt, c.captured);
  }

  const std::pair<const char*, std::pair<std::string, bool>> token_cases[] = {
      {"claude", {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", true}},
      {"claude", {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\n", false}},
      {"claude", {" 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", false}},
      {"claude", {"0f1e2d3c4b5a697887 96a5b4c3d2e1f0", false}},
      {"hermes", {"20240131_235959_abcdef", true}},
      {"hermes", {"20240131_235959_abcdeg", false}},
      {"hermes", {"; rm -rf ~", false}},
  };
  for (const auto& [tool, c] : token_cases) {
    SCOPED_TRACE(c.first);
    RE2 re(*find_resume_profile(std::string(tool))->token_pattern);
    ASSERT_TRUE(re.ok()) << re.error();
    // PartialMatch accepts a match anywhere in the text, so the pattern must anchor both ends
    // itself. The cases with a leading space and a trailing line break fail only if it does.
    EXPECT_EQ(RE2::PartialMatch(c.first, re), c.second);
  }
}

}  // namespace
}  // namespace tasven::terminal
