#include "terminal/session_threads.h"

#include "platform/log.h"
#include "platform/spawn.h"
#include "terminal/events.h"
#include "util/escapes.h"
#include "util/utf8.h"

namespace tasven::terminal {

namespace {

constexpr std::string_view kLog = "[Vado Terminal] ";
constexpr size_t kTailChars = 200;
constexpr size_t kTokenPreviewChars = 12;

void drop_master(util::Guarded<MasterSlot>& master) {
  // The slot is emptied under the lock, but the hang-up that dropping it starts runs
  // outside it.
  MasterSlot taken;
  if (auto slot = master.lock()) taken = std::exchange(**slot, std::nullopt);
}

// The first n characters of valid UTF-8 text.
std::string_view first_chars(std::string_view text, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == n) return text.substr(0, i);
  }
  return text;
}

}  // namespace

void pty_reader_thread(std::shared_ptr<platform::PtyDevice> device, std::shared_ptr<BlockChannel> channel,
                       std::string id) {
  std::string buffer(65536, '\0');
  for (;;) {
    auto n = device->read(buffer.data(), buffer.size());
    if (!n) {
      const std::string& e = n.error();
      if (e.find("BrokenPipe") == std::string::npos && e.find("broken pipe") == std::string::npos &&
          e.find("Broken pipe") == std::string::npos)
        platform::log_line(kLog, "PTY reader error: " + e);
      break;
    }
    if (*n == 0) {
      platform::log_line(kLog, "PTY reader: EOF (" + id + ")");
      break;
    }
    if (!channel->send(std::string(buffer.data(), *n))) break;
  }
  channel->close();
}

OutputEmitter::OutputEmitter(EmitterParts parts) : p_(std::move(parts)), last_flush_(Clock::now()) {
  pending_.reserve(131072);
}

size_t OutputEmitter::flushable() const { return pending_.size() - util::incomplete_utf8_suffix(pending_); }

std::optional<Clock::time_point> OutputEmitter::flush_deadline() const {
  if (flushable() == 0) return std::nullopt;
  return last_flush_ + kInterval;
}

void OutputEmitter::flush_if_due() {
  // A lone echo goes out at once; output that follows other output while the page has not
  // taken that yet waits for the interval and goes with what comes meanwhile.
  if (pending_.size() >= kMaxPending || Clock::now() - last_flush_ >= kInterval || !p_.app->page_behind())
    flush(false);
}

void OutputEmitter::on_block(std::string_view block) {
  pending_.append(block);
  flush_if_due();
}

bool OutputEmitter::receive(BlockChannel& channel) {
  const size_t room = pending_.size() < kMaxPending ? kMaxPending - pending_.size() : 1;
  std::optional<Clock::time_point> deadline = flush_deadline();
  size_t wake = 1;
  if (Clock::now() - last_flush_ < kInterval && p_.app->page_behind()) {
    deadline = last_flush_ + kInterval;
    wake = room;
  }
  switch (channel.receive_into(pending_, deadline, wake, room)) {
    case BlockChannel::Received::Closed: return false;
    case BlockChannel::Received::Discarded: on_discard(); break;
    case BlockChannel::Received::TimedOut: on_timeout(); break;
    case BlockChannel::Received::Block: flush_if_due(); break;
  }
  return true;
}

void OutputEmitter::on_timeout() {
  if (flushable() > 0 && Clock::now() - last_flush_ >= kInterval) flush(false);
}

void OutputEmitter::on_discard() {
  pending_.clear();
  folder_reports_.reset();
  if (p_.channel) discards_seen_ = p_.channel->discards();
}

void OutputEmitter::flush(bool final) {
  const size_t n = final ? pending_.size() : flushable();
  if (n == 0) return;
  std::string_view raw(pending_.data(), n);

  // A read boundary can fall inside a folder report; the scanner completes it with the next
  // flush instead of losing it.
  std::optional<std::string> folder = folder_reports_.feed(raw);
  // Valid text, the usual case, goes out as it came; only invalid bytes need a copy.
  std::string decoded;
  const bool valid = util::is_valid_utf8(raw);
  if (!valid) decoded = util::decode_utf8_lossy(raw);
  const std::string_view text = valid ? raw : std::string_view(decoded);
  // The token search reads all the text without escapes; the activity tail needs only its end.
  const bool searching = !token_captured_ && p_.token_capture;
  const std::string stripped = searching ? util::strip_escapes(text) : util::strip_escapes_tail(text, kTailChars);

  if (!token_captured_ && p_.token_capture) {
    re2::StringPiece groups[2];
    if (p_.token_capture->Match(stripped, 0, stripped.size(), RE2::UNANCHORED, groups, 2) &&
        groups[1].data() != nullptr) {
      token_captured_ = true;
      std::string_view token(groups[1].data(), groups[1].size());
      platform::log_line(kLog, "Captured session token: " + std::string(first_chars(token, kTokenPreviewChars)) + "...");
    }
  }

  // Output is the one event that can outrun the page: while the shell's queue is full the
  // emitter waits (holding no lock), the channel fills, the reader stops and the child is
  // held back by its terminal. A new page empties the queue.
  while (!p_.app->wait_for_room(1000)) {
  }
  if (p_.channel && p_.channel->discards() != discards_seen_) {
    // Interrupted while waiting: this output is discarded like the rest still on its way.
    pending_.erase(0, n);
    last_flush_ = Clock::now();
    return;
  }
  emit_output(*p_.app, p_.id, text);

  if (auto buffer = p_.output_buffer->lock()) (*buffer)->append(valid ? std::string(raw) : std::move(decoded));

  // Noted once the output is in the buffer that the pane's readings copy: a reading that
  // finds nothing drawn since a key was pressed must not find the key's echo on its way.
  if (!stripped.empty()) {
    if (auto a = p_.activity->lock()) {
      (*a)->last_output_at = Clock::now();
      (*a)->echo.output((*a)->last_output_at);
      std::string& tail = (*a)->output_tail;
      // Only the newest characters are kept: a large flush replaces the tail outright
      // rather than growing it first.
      std::string_view newest = util::last_chars(stripped, kTailChars);
      if (newest.size() < stripped.size()) {
        tail.assign(newest);
      } else {
        tail += stripped;
        if (tail.size() > kTailChars) {  // bytes >= characters, so this is a cheap pre-test
          std::string_view last = util::last_chars(tail, kTailChars);
          if (last.size() != tail.size()) tail.erase(0, tail.size() - last.size());
        }
      }
    }
  }

  if (folder) {
    platform::log_line(kLog, "CWD changed: " + *folder);
    emit_cwd(*p_.app, p_.id, *folder);
  }

  pending_.erase(0, n);
  last_flush_ = Clock::now();
}

void OutputEmitter::finish() {
  flush(true);
  if (p_.output_done) p_.output_done->open();
  platform::log_line(kLog, "Emitter: cleaning up session " + p_.id);
  p_.alive->store(false);
  emit_agent_status(*p_.app, AgentStatusEvent{p_.id, "idle", 0, std::nullopt});
  std::shared_ptr<TerminalSession> removed;
  if (auto map = p_.session_map->lock()) {
    auto it = (*map)->find(p_.id);
    // Only this session's own record goes; a restart may already have put a new one here.
    if (it != (*map)->end() && it->second && it->second->activity == p_.activity) {
      removed = std::move(it->second);
      (*map)->erase(it);
    }
  }
  removed.reset();  // wakes the closer, outside the map lock
  emit_session_ended(*p_.app, p_.id);
}

void output_emitter_thread(std::shared_ptr<BlockChannel> channel, EmitterParts parts) {
  OutputEmitter emitter(std::move(parts));
  while (emitter.receive(*channel)) {
  }
  channel->drop_receiver();
  emitter.finish();
}

void exit_watcher_thread(WatcherParts p) {
  auto status = platform::wait_process(p.child);
  int32_t code = -1;
  if (status) {
    code = *status;
    platform::log_line(kLog, "Child exited with code " + std::to_string(code));
  } else {
    platform::log_line(kLog, "child.wait() failed: " + status.error());
  }
  // The child's last words may still be in the terminal or on their way to the page: the
  // exit event waits for the end of the output. Dropping the master first makes sure the
  // output ends (a grandchild that keeps the terminal open is hung up).
  drop_master(*p.master);
  if (p.output_done) p.output_done->wait();
  emit_exit(*p.app, p.id, code);
}

void pty_closer_thread(std::shared_ptr<CloseChannel> close, std::shared_ptr<util::Guarded<MasterSlot>> master) {
  close->receive();
  close->drop_receiver();
  drop_master(*master);
}

}  // namespace tasven::terminal
