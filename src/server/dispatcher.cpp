#include "server/dispatcher.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <exception>

#include "base/runtime.h"

namespace tasven::server {

using namespace base;

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

namespace {

const CommandRow* find_row(std::string_view name) {
  for (const auto& row : command_table())
    if (row.name == name) return &row;
  return nullptr;
}

// The one boundary: whatever a body throws becomes an error answer.
Answer run_sync(const CommandRow& row, CommandCall& call, CommandContext& ctx) {
  try {
    return row.sync(call, ctx);
  } catch (const ArgError& e) {
    return Answer::fail(e.text);
  } catch (const std::exception& e) {
    return Answer::fail(std::string("internal error: ") + e.what());
  } catch (...) {
    return Answer::fail("internal error");
  }
}

asio::awaitable<void> run_async(const CommandRow* row, std::shared_ptr<CommandCall> call, CommandContext* ctx) {
  Answer answer;
  try {
    answer = co_await row->async(*call, *ctx);
  } catch (const ArgError& e) {
    answer = Answer::fail(e.text);
  } catch (const std::exception& e) {
    answer = Answer::fail(std::string("internal error: ") + e.what());
  } catch (...) {
    answer = Answer::fail("internal error");
  }
  call->responder->answer(answer);
}

}  // namespace

bool dispatch_command(CommandCall call, CommandContext& ctx) {
  const CommandRow* row = find_row(call.name);
  if (!row) return false;
  auto shared = std::make_shared<CommandCall>(std::move(call));
  if (row->mode == Mode::Sync) {
    asio::post(ctx.runtime.serial(), [row, shared, &ctx] {
      Answer a = run_sync(*row, *shared, ctx);
      if (!a.handed_on) shared->responder->answer(a);
    });
  } else {
    asio::co_spawn(ctx.runtime.io(), run_async(row, shared, &ctx), asio::detached);
  }
  return true;
}

}  // namespace tasven::server
