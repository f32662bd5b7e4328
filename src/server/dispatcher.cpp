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

void run_and_answer(const CommandRow& row, CommandCall& call, CommandContext& ctx) {
  Answer a = run_sync(row, call, ctx);
  if (!a.handed_on) call.responder->answer(a);
}

}  // namespace

bool dispatch_command(CommandCall call, CommandContext& ctx) {
  const CommandRow* row = find_row(call.name);
  if (!row) return false;
  switch (row->mode) {
    case Mode::Direct:
      run_and_answer(*row, call, ctx);
      return true;
    case Mode::Async:
      asio::co_spawn(ctx.runtime.io(), run_async(row, std::make_shared<CommandCall>(std::move(call)), &ctx),
                     asio::detached);
      return true;
    case Mode::Sync:
    case Mode::Lane:
      break;
  }
  auto job = [row, shared = std::make_shared<CommandCall>(std::move(call)), &ctx] { run_and_answer(*row, *shared, ctx); };
  if (row->mode == Mode::Lane)
    asio::post(ctx.runtime.lane(row->lane), std::move(job));
  else
    asio::post(ctx.runtime.serial(), std::move(job));
  return true;
}

}  // namespace tasven::server
