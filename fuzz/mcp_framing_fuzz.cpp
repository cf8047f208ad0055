// The tools server's input as an assistant may send it: lines of any length and bytes, single
// messages and batches, read with a small line cap and small reads so that refused lines and
// lines split across reads come up often. Every line the reader gives must be within the cap
// and hold no line feed, and every answer must be one line of JSON.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/json.h"
#include "mcp/context.h"
#include "mcp/line_reader.h"
#include "mcp/server.h"

namespace {

// The framing is what is under test: the library's search finds nothing and files aren't kept.
class NoLibrary final : public vesko::mcp::McpLibrary {
 public:
  vesko::Result<vesko::SearchResults> search_library(vesko::store::History&,
                                                     const vesko::SearchArgs&, bool) override {
    return vesko::SearchResults{};
  }
  void update_note_file(vesko::store::History&, std::int64_t) override {}
  std::string render_note_markdown(const vesko::Note& note) override {
    return "# " + note.title + "\n";
  }
};

vesko::mcp::McpContext& context() {
  static std::unique_ptr<vesko::mcp::McpContext> made = [] {
    char dir[] = "/tmp/vesko-mcp-fuzz-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    static const std::filesystem::path folder(dir);
    // Registered before the context is made, so it runs after the context has closed the store.
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
    std::ofstream(folder / "settings.json") << R"({"mcp_enabled":true})";
    static NoLibrary library;
    return std::make_unique<vesko::mcp::McpContext>(folder / "settings.json",
                                                    (folder / "history.db").string(), library);
  }();
  return *made;
}

void answer_is_one_json_line(const std::string& reply) {
  if (reply.find('\n') != std::string::npos) std::abort();
  if (!vesko::json::parse<vesko::json::Value>(reply)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t cap = 8 + data[0] * 4;
  const std::size_t chunk = 1 + data[1] % 64;
  const int fd = ::memfd_create("mcp-input", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (::write(fd, data + 2, size - 2) != static_cast<ssize_t>(size - 2)) std::abort();
  ::lseek(fd, 0, SEEK_SET);

  vesko::mcp::LineReader reader(fd, cap, chunk);
  for (;;) {
    vesko::mcp::LineReader::Line line = reader.next();
    if (line.kind == vesko::mcp::LineReader::Kind::end) break;
    if (line.kind == vesko::mcp::LineReader::Kind::too_long) {
      answer_is_one_json_line(vesko::mcp::too_long_line());
      continue;
    }
    if (line.bytes.size() > cap || line.bytes.find('\n') != std::string::npos) std::abort();
    if (auto reply = vesko::mcp::mcp_reply_line(context(), line.bytes))
      answer_is_one_json_line(*reply);
  }
  ::close(fd);
  return 0;
}
