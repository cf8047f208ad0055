// The links a page asked to open, noted in order instead of opened.
#pragma once

#include <string>
#include <vector>

#include "platform/webview.h"

namespace vesko::testing_support {

class NotedLinks final : public platform::LinkOpener {
 public:
  void open_link(const std::string& uri) override { opened.push_back(uri); }
  std::vector<std::string> opened;  // main thread only, as the engine calls
};

}  // namespace vesko::testing_support
