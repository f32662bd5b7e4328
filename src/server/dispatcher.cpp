/*
 * Looks up a page command by name, runs its body on the executor its row asks for and answers
 * through the call's responder. A Direct row runs before dispatch_command() returns; the others
 * are posted or spawned, with the call moved into shared ownership. Both ways of running a body
 * turn what it throws into an error answer. The context is held by reference or pointer, so it
 * must outlive the commands still queued.
 */
#include "server/dispatcher.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <exception>
#include <variant>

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

// The one boundary: whatever a body threw becomes an error answer. Called from a catch block.
Answer answer_for_thrown() {
  try {
    // Rethrows the exception being handled; with none in flight this would end the program. An
    // ArgError's text goes out as it is, without the "internal error" prefix.
    throw;
  } catch (const ArgError& e) {
    return Answer::fail(e.text);
  } catch (const std::exception& e) {
    return Answer::fail(std::string("internal error: ") + e.what());
  } catch (...) {
    return Answer::fail("internal error");
  }
}

// Where a row's body runs (see RunsOn); Direct rows run on the caller and have none.
struct ExecutorFor {
  Runtime& rt;
  asio::any_io_executor operator()(Lane lane) const { return rt.lane(lane); }
  asio::any_io_executor operator()(Mode mode) const {
    switch (mode) {
      case Mode::Sync: return rt.serial().get_executor();
      case Mode::Async: return rt.io().get_executor();
      case Mode::Direct: break;
    }
    // Reached for Direct, which dispatch_command() handles before it asks for an executor.
    return {};
  }
};

void run_and_answer(const CommandRow& row, CommandCall& call, CommandContext& ctx) {
  Answer a;
  try {
    a = row.sync(call, ctx);
  } catch (...) {
    a = answer_for_thrown();
  }
  if (!a.handed_on) call.responder->answer(a);
}

// `call` is taken by value so that the coroutine's frame keeps it alive while the body is
// suspended.
asio::awaitable<void> run_async(const CommandRow* row, std::shared_ptr<CommandCall> call, CommandContext* ctx) {
  Answer a;
  try {
    a = co_await row->async(*call, *ctx);
  } catch (...) {
    a = answer_for_thrown();
  }
  call->responder->answer(a);
}

}  // namespace

bool dispatch_command(CommandCall call, CommandContext& ctx) {
  const CommandRow* row = find_row(call.name);
  if (!row) return false;
  if (row->runs_on == RunsOn(Mode::Direct)) {
    run_and_answer(*row, call, ctx);
    return true;
  }
  auto shared = std::make_shared<CommandCall>(std::move(call));
  const auto executor = std::visit(ExecutorFor{ctx.runtime}, row->runs_on);
  if (row->runs_on == RunsOn(Mode::Async))
    asio::co_spawn(executor, run_async(row, std::move(shared), &ctx), asio::detached);
  else
    asio::post(executor, [row, shared, &ctx] { run_and_answer(*row, *shared, ctx); });
  return true;
}

}  // namespace tasven::server
