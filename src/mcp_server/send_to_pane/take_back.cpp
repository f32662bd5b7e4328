#include "mcp_server/send_to_pane/take_back.h"

#include <algorithm>

#include "mcp_server/agent_screen.h"
#include "mcp_server/typed_text.h"

namespace tasven::mcp::sending {

TakeBack decide_take_back(TakeBackAfter after, UsersKeys keys, BoxNow box) {
  if (keys == UsersKeys::Added) return TakeBack::LeftForUser;
  // Only the call's text, unsubmitted, can be in the line: no Enter went in, and the user's keys
  // (if any) only deleted. Its keys clear it even where the screen does not show it yet.
  const bool only_ours_unsent = after == TakeBackAfter::Typing && keys == UsersKeys::None;
  switch (box) {
    case BoxNow::NotRead: return after == TakeBackAfter::Typing ? TakeBack::Cleared : TakeBack::LeftUnseen;
    case BoxNow::Undrawn: return only_ours_unsent ? TakeBack::Cleared : TakeBack::LeftUnseen;
    case BoxNow::Empty: return TakeBack::Gone;
    case BoxNow::Text: return TakeBack::Cleared;
    case BoxNow::Other: return only_ours_unsent ? TakeBack::Cleared : TakeBack::LeftUnseen;
  }
  return TakeBack::LeftUnseen;
}

namespace {

UsersKeys users_keys(const terminal::TerminalSession& session, std::optional<Clock::time_point>& edited_at) {
  auto line = session.user_line->lock();
  if (!line) return UsersKeys::Added;  // a poisoned record is no proof that none of theirs is there
  edited_at = (*line)->edited_at();
  if ((*line)->added_since_program_typed()) return UsersKeys::Added;
  return (*line)->edited_since_program_typed() ? UsersKeys::Deleted : UsersKeys::None;
}

BoxNow box_now(const terminal::TerminalSession& session, Clock::time_point last_key, ScreenReader& reader) {
  if (!box_known(session.tool)) return BoxNow::NotRead;
  std::optional<Clock::time_point> drawn_at;
  if (auto activity = session.activity->lock()) drawn_at = (*activity)->last_output_at;
  if (!drawn_at || *drawn_at <= last_key) return BoxNow::Undrawn;
  auto box = pane_box(session, reader);
  if (!box) return BoxNow::Other;
  switch (box->shows) {
    case BoxShows::Empty: return BoxNow::Empty;
    case BoxShows::Text: return BoxNow::Text;
    default: return BoxNow::Other;
  }
}

}  // namespace

Expected<TakeBack> take_back_text(const TypedText& typed, TakeBackAfter after, Clock::time_point last_written,
                                  const std::atomic<bool>& entered, ScreenReader& reader) {
  auto session = typed.session.lock();
  if (!session) return TakeBack::Gone;  // the pane is gone, and its line with it
  if (after == TakeBackAfter::Typing && entered.load()) return TakeBack::Submitted;
  std::optional<Clock::time_point> edited_at;
  const UsersKeys keys = users_keys(*session, edited_at);
  const Clock::time_point last_key =
      keys == UsersKeys::None ? last_written : std::max(last_written, edited_at.value_or(last_written));
  const TakeBack decided = decide_take_back(after, keys, box_now(*session, last_key, reader));
  if (decided == TakeBack::Cleared) {
    const auto keys_back = take_back_keys(typed.mark.tool, typed.bytes, typed.pasted);
    if (auto s = write_and_flush(typed.writer, keys_back, Clock::now()); !s) return fail(s.error());
  }
  return decided;
}

}  // namespace tasven::mcp::sending
