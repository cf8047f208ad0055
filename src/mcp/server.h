// The JSON-RPC side of the tools server: one message in, its reply out, and one input line
// (a message or a batch) turned into the line that answers it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "mcp/context.h"
#include "mcp/fit.h"

namespace vesko::mcp {

// A line longer than this many bytes, its line feed counted, is refused unread.
inline constexpr std::size_t kMaxLineBytes = 4194304;

inline constexpr std::string_view kRefusal =
    "Vesko's AI tools access is turned off, so nothing was read or changed. In the Vesko app, "
    "open Settings and turn on \"Allow AI tools to read my notes (MCP)\", then try again.";

// A batch's reply line is cut at about the size of the largest single reply: 100,000
// characters of tool text, at most four bytes each, with room for the envelope.
inline constexpr std::size_t kMaxBatchReplyBytes = 4 * kMaxToolChars + 4096;
inline constexpr int kBatchTooLongCode = -32000;
inline constexpr std::string_view kBatchTooLong =
    "The reply to this batch grew too long, so this request wasn't run. Send it again in a "
    "smaller batch.";

struct RpcError {
  int code = 0;
  std::string message;
};

template <class T>
using RpcResult = Result<T, RpcError>;

// {"error":{"code":..,"message":..},"id":..,"jsonrpc":"2.0"}
json::Value mcp_error(json::Value id, int code, std::string message);

// The reply to one message (a line's value or one element of a batch); nothing for a
// notification.
std::optional<json::Value> mcp_handle(McpContext& context, const json::Value& message);

// The reply line, without its line feed, to one input line's bytes (also without the line
// feed); nothing when the line gets no answer.
std::optional<std::string> mcp_reply_line(McpContext& context, std::string_view bytes);

// The reply line to a line that was too long to read.
std::string too_long_line();

// tools/call
RpcResult<json::Value> mcp_tools_call(McpContext& context, const json::Value& params);

// The note resources.
RpcResult<json::Value> mcp_list_resources(store::History& history);
RpcResult<json::Value> mcp_read_resource_gated(McpContext& context, const std::string& uri);
RpcResult<json::Value> mcp_read_resource(McpContext& context, const std::string& uri);

}  // namespace vesko::mcp
