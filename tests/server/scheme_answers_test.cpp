// The app and asset schemes' answers as the shell hands them on: which threads each kind of
// request waits for, and the bounds of a session file's ranges.
#include "server/scheme_answers.h"

#include <gtest/gtest.h>

#include <future>
#include <map>

#include <boost/asio/post.hpp>

#include "context/asset_table.h"
#include "core/page_json.h"
#include "support/temp_env.h"
#include "workspace/listing.h"

namespace tasven::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kDeadline = 10s;

// The request's reply, once it has come.
std::future<SchemeReply> answer(base::Runtime& rt, SchemeRequest request) {
  auto promise = std::make_shared<std::promise<SchemeReply>>();
  auto future = promise->get_future();
  answer_scheme_request(rt, context::embedded_assets(), std::move(request),
                        [promise](SchemeReply r) { promise->set_value(std::move(r)); });
  return future;
}

// A job that holds a lane (or any executor) until released.
class Hold {
 public:
  template <class Executor>
  explicit Hold(const Executor& ex) {
    std::promise<void> holding;
    auto started = holding.get_future();
    boost::asio::post(ex, [&holding, released = released_] {
      holding.set_value();
      released.wait();
    });
    started.wait();
  }
  ~Hold() { release(); }
  void release() {
    if (!done_) release_.set_value();
    done_ = true;
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  bool done_ = false;
};

std::string encoded(const fs::path& p) {
  std::string out = "/";
  for (char c : p.string()) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

// The page's own files shared two threads with the Explorer's listings and the chat reader's
// ranges: with twenty large listings in flight the page's index took seconds to load. While
// both lanes are held, and the blocking pool too, every interface file still answers.
TEST(SchemeAnswers, AHeldListingOrSessionReadDelaysNoInterfaceFile) {
  test::TempSandbox sandbox;
  base::Runtime rt(2, 1);
  Hold listings(rt.lane(base::Lane::Listings));
  Hold sessions(rt.lane(base::Lane::SessionFiles));
  Hold blocking(rt.blocking().get_executor());
  auto listing = answer(rt, app_scheme_request("/dir-listing" + encoded(sandbox.home()), ""));
  auto range = answer(rt, app_scheme_request("/session-file" + encoded(sandbox.home() / "x.jsonl"), "bytes=0-9"));

  std::string script;
  for (const auto& e : context::embedded_assets().entries)
    if (e.key.ends_with(".js")) script = std::string(e.key);
  ASSERT_FALSE(script.empty());
  struct Case {
    std::string path;
    bool found;
  };
  const Case cases[] = {{"/", true}, {"/index.html", true}, {script, true}, {"/no/such/page", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto reply = answer(rt, app_scheme_request(c.path, ""));
    ASSERT_EQ(reply.wait_for(kDeadline), std::future_status::ready) << "waited behind a held lane";
    SchemeReply r = reply.get();
    EXPECT_EQ(r.error.empty(), c.found) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.body.empty());
  }
  EXPECT_EQ(listing.wait_for(0s), std::future_status::timeout) << "the listing ran outside its lane";
  EXPECT_EQ(range.wait_for(0s), std::future_status::timeout) << "the range ran outside its lane";
  listings.release();
  sessions.release();
  ASSERT_EQ(listing.wait_for(kDeadline), std::future_status::ready);
  ASSERT_EQ(range.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(range.get().status, 403);
}

TEST(SchemeAnswers, AListingIsListDirectorysOwnAnswerOrRefusal) {
  test::TempSandbox sandbox;
  test::write_text(sandbox.home() / "b.txt", "bb");
  fs::create_directories(sandbox.home() / "A");
  base::Runtime rt(2, 1);
  SchemeReply r = answer(rt, app_scheme_request("/dir-listing" + encoded(sandbox.home()), "")).get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(r.body, core::page_json_text(workspace::to_json(*workspace::list_directory(sandbox.home().string()))));

  SchemeReply refused = answer(rt, app_scheme_request("/dir-listing" + encoded(sandbox.home() / "b.txt"), "")).get();
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "Not a directory: " + (sandbox.home() / "b.txt").string());
}

// A session-file request whose Range header could not be used got the whole file, however
// large; the chat reader expects a 206 range of at most kMaxRangeBytes.
TEST(SchemeAnswers, ASessionFileAnswersOneBoundedRange) {
  test::TempSandbox sandbox;
  const fs::path file = sandbox.home() / ".claude/projects/p/long.jsonl";
  fs::create_directories(file.parent_path());
  std::string text(kMaxRangeBytes + 1000, '\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  test::write_text(file, text);
  const std::string size = std::to_string(text.size());
  const std::string first = "bytes 0-" + std::to_string(kMaxRangeBytes - 1) + "/" + size;
  struct Case {
    const char* name;
    std::string range;
    int status;
    std::string content_range;
    uint64_t start, length;
  };
  const Case cases[] = {
      {"no header", "", 206, first, 0, kMaxRangeBytes},
      {"two ranges", "bytes=0-1,5-6", 206, first, 0, kMaxRangeBytes},
      {"another unit", "lines=0-5", 206, first, 0, kMaxRangeBytes},
      {"garbage", "bytes=x-y", 206, first, 0, kMaxRangeBytes},
      {"the whole file", "bytes=0-", 206, first, 0, kMaxRangeBytes},
      {"the last bytes", "bytes=-100", 206, "bytes " + std::to_string(text.size() - 100) + "-" +
                                                 std::to_string(text.size() - 1) + "/" + size,
       text.size() - 100, 100},
      {"past the end", "bytes=" + size + "-", 416, "bytes */" + size, 0, 0},
  };
  base::Runtime rt(2, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SchemeReply r = answer(rt, app_scheme_request("/session-file" + encoded(file), c.range)).get();
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.fd, -1) << "streamed the whole file";
    EXPECT_EQ(r.status, c.status);
    std::map<std::string, std::string> headers(r.headers.begin(), r.headers.end());
    EXPECT_EQ(headers["Content-Range"], c.content_range);
    EXPECT_EQ(r.body, text.substr(c.start, c.length));
  }
}

}  // namespace
}  // namespace tasven::server
