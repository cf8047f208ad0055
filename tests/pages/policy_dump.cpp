// Prints what the app scheme sends with each page, for the page tests: every file's content
// type and security policy (with "{nonce}" where a fresh nonce goes), the nonce placeholder
// of the markup, and the page interface script.
#include <cstdio>

#include "base/json.h"
#include "shell/app_context.h"
#include "shell/pages.h"

int main() {
  using namespace vesko;
  auto context = shell::build_app_context();
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 1;
  }
  json::Writer w(true);
  w.begin_object();
  w.key("nonce_placeholder");
  w.string(shell::kNoncePlaceholder);
  w.key("interface");
  w.string(context->page_interface);
  w.key("files");
  w.begin_object();
  for (const auto& f : context->pages->files()) {
    w.key(f.path);
    w.begin_object();
    w.key("content_type");
    w.string(f.content_type);
    w.key("policy");
    w.string(shell::page_policy(context->policy, std::span(f.script_hashes, f.script_hash_count),
                                f.nonce ? "{nonce}" : ""));
    w.key("nonce");
    w.boolean(f.nonce);
    w.end_object();
  }
  w.end_object();
  w.end_object();
  std::puts(w.str().c_str());
  return 0;
}
