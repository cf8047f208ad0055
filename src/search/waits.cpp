#include "search/waits.h"

#include <boost/asio/error.hpp>

namespace vesko::search {

namespace {

using boost::system::error_code;
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);

[[noreturn]] void throw_aborted() {
  throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace

Gate::Gate() : channel_(io().get_executor(), 1) {
  channel_.try_send(error_code{});
}

Task<Gate::Hold> Gate::enter() {
  auto [ec] = co_await channel_.async_receive(kTuple);
  if (ec) throw_aborted();
  co_return Hold(this);
}

void Gate::release() {
  // The one permit goes back to the buffer, or straight to the next waiter.
  channel_.try_send(error_code{});
}

}  // namespace vesko::search
