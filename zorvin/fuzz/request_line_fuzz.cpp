// libFuzzer target for the strict request reader: any bytes must give a
// request or an error text, never a crash; an accepted request must survive
// being written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <orvek/protocol/protocol.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  if (!orvek::text::is_valid_utf8(line)) return 0;  // the loop refuses such lines before reading
  auto request = orvek::protocol::IpcRequest::from_json_line(line);
  if (!request) {
    if (request.error().empty()) std::abort();
    return 0;
  }
  auto text = request->to_json_line();
  if (!text) std::abort();
  auto again = orvek::protocol::IpcRequest::from_json_line(*text);
  if (!again || again->id != request->id || again->action != request->action || again->payload != request->payload)
    std::abort();
  auto response = orvek::protocol::IpcResponse::ok(request->id, request->payload).to_json_line();
  if (!response || !orvek::protocol::IpcResponse::from_json_line(*response)) std::abort();
  return 0;
}
