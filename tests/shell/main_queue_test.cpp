// The shell's door to the main thread and its event emitter, on a plain GLib loop (no display).
#include "shell/main_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "shell/event_emitter.h"

namespace tasven::shell {
namespace {

using namespace std::chrono_literals;

// Turns the default main loop until `done` holds (false after `deadline`), then until no source is ready, so that no
// source is left pointing at a queue the test is about to destroy.
template <class P>
bool turn_until(P done, std::chrono::milliseconds deadline = 30s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  const bool held = done();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return held;
}

// Fault: one turn of the loop ran every item queued, so the loop's other sources (a signal, the exit's time limit, the
// page's messages) waited behind all of them: 200 answers carrying a huge folder's listing held the end for 24 s.
TEST(MainQueue, ALongQueueGivesWayToTheLoopsOtherSources) {
  MainQueue queue;
  struct Seen {
    int ran = 0;
    int ran_when_timer_fired = -1;
  } seen;
  constexpr int kItems = 200;
  for (int i = 0; i < kItems; ++i) {
    queue.post([&seen] {
      std::this_thread::sleep_for(2ms);  // a large answer handed to the page
      ++seen.ran;
    });
  }
  g_timeout_add(
      1,
      +[](gpointer data) -> gboolean {
        auto* s = static_cast<Seen*>(data);
        s->ran_when_timer_fired = s->ran;
        return G_SOURCE_REMOVE;
      },
      &seen);
  ASSERT_TRUE(turn_until([&] { return seen.ran == kItems && seen.ran_when_timer_fired >= 0; }));
  // A turn is 5 ms: the timer, due after 1 ms, fires within the first few 2 ms items.
  EXPECT_LT(seen.ran_when_timer_fired, 20) << "items run before the timer had its turn";
}

// Fault: the request to end the program was queued behind the answers already waiting for the main thread.
TEST(MainQueue, WhatIsPostedAheadRunsBeforeTheItemsStillQueued) {
  MainQueue queue;
  std::vector<int> order;
  constexpr int kItems = 100;
  for (int i = 0; i < kItems; ++i) {
    queue.post([&, i] {
      order.push_back(i);
      // Asked from another thread while the queue is being run, as a command asks for the end.
      if (i == 10) std::thread([&] { queue.post_ahead([&] { order.push_back(-1); }); }).join();
    });
  }
  ASSERT_TRUE(turn_until([&] { return order.size() == kItems + 1; }));
  EXPECT_EQ(std::find(order.begin(), order.end(), -1) - order.begin(), 11) << "the item posted ahead ran after the rest";
  EXPECT_TRUE(std::is_sorted(order.begin() + 12, order.end())) << "the queue kept its order after it";
}

// The page's before-exit event does not wait for the deliveries in flight or queued (a page behind on a terminal's
// output holds them), and it has the form of every other batch.
TEST(EventEmitter, AnEventSentNowGoesAheadOfTheQueueInTheSameForm) {
  MainQueue queue;
  std::vector<std::string> batches;
  std::vector<std::function<void()>> unsettled;
  EventEmitter emitter(queue, [&](std::string batch, std::function<void()> done) {
    batches.push_back(std::move(batch));
    unsettled.push_back(std::move(done));
  });
  emitter.listen("output");
  const std::string payload = nlohmann::json(std::string(100 << 10, 'x')).dump();  // one to a batch
  for (int i = 0; i < 3; ++i) emitter.emit("output", payload);
  ASSERT_TRUE(turn_until([&] { return batches.size() == EventEmitter::kMaxInFlight; }));
  ASSERT_TRUE(emitter.behind());

  bool taken = false;
  emitter.send_now("app-before-exit", "null", [&] { taken = true; });
  ASSERT_EQ(batches.size(), EventEmitter::kMaxInFlight + 1u);
  EXPECT_EQ(batches.back(), R"([["app-before-exit",null]])");
  unsettled.back()();
  EXPECT_TRUE(taken);

  // The page settles the output it held; the last queued batch follows.
  for (size_t i = 0; i < EventEmitter::kMaxInFlight; ++i) unsettled[i]();
  ASSERT_TRUE(turn_until([&] { return batches.size() == EventEmitter::kMaxInFlight + 2u; }));
  for (const auto& text : batches) {
    auto batch = nlohmann::json::parse(text);
    ASSERT_TRUE(batch.is_array() && !batch.empty()) << text.substr(0, 80);
    for (const auto& item : batch) EXPECT_TRUE(item.is_array() && item.size() == 2 && item[0].is_string());
  }
  unsettled.back()();
  turn_until([] { return true; });
}

}  // namespace
}  // namespace tasven::shell
