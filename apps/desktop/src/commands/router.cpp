// Running one call: decode, then the body, then exactly one reply.
// Tested by tests/commands/router_test.cpp.
#include <exception>

#include <fmt/format.h>
#include <asio/co_spawn.hpp>

#include "commands/commands.h"

namespace orvek::commands {
namespace {

// The handles and the JSON come by value so that the coroutine frame keeps them alive until the
// body, which takes its arguments by reference, has finished.
asio::awaitable<Answer> run_call(const CommandEntry* entry, nlohmann::json raw, std::shared_ptr<AppState> state,
                                 std::shared_ptr<AppHandle> app) {
  auto args = decode_args(entry->name, entry->args, std::move(raw));
  if (!args) co_return Answer::error(args.error());
  Context ctx{entry->name, *state, *app};
  co_return co_await entry->body(ctx, *args);
}

}  // namespace

std::string not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

// The name must match exactly, case included. The returned pointer is used after the loop and
// across suspensions, so the table must outlive every running call.
const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& e : command_table())
    if (e.name == name) return &e;
  return nullptr;
}

Router::Router(asio::any_io_executor executor, std::shared_ptr<AppState> state, std::shared_ptr<AppHandle> app)
    : executor_(std::move(executor)), state_(std::move(state)), app_(std::move(app)) {}

// False means an unknown name, and reply is then never called; true means only that the call was
// spawned, its outcome, even a decoding error, arriving through reply.
bool Router::dispatch(std::string_view name, nlohmann::json args, Reply reply) {
  const CommandEntry* entry = find_command(name);
  if (entry == nullptr) return false;
  asio::co_spawn(executor_, run_call(entry, std::move(args), state_, app_),
                 [reply = std::move(reply)](std::exception_ptr failure, Answer answer) mutable {
                   // After an exception the answer holds no result, so it is replaced:
                   // runtime_error("x") becomes the error "x".
                   if (failure) {
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& err) {
                       answer = Answer::error(err.what());
                     } catch (...) {
                       answer = Answer::error("command failed");
                     }
                   }
                   // Kept outside the try, so a throwing reply is not called again.
                   reply(std::move(answer));
                 });
  return true;
}

}  // namespace orvek::commands
