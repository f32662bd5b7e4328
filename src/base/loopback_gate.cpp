#include "base/loopback_gate.h"

#include "platform/socket_owner.h"

namespace tasven::base {

std::optional<LoopbackGate::Slot> LoopbackGate::admit(int fd, Refusal* why) {
  // The count first: a full server refuses without a look-up.
  if (open_->load() >= max_) {
    if (why) *why = Refusal::Full;
    return std::nullopt;
  }
  if (!platform::tcp_peer_is_own_user(fd)) {
    if (why) *why = Refusal::OtherUser;
    return std::nullopt;
  }
  open_->fetch_add(1);
  return Slot(open_);
}

}  // namespace tasven::base
