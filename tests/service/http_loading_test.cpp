// The client loads the HTTP library for its first transfer, not when it is made: the window
// application makes it at start, long before anything is sent.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "service/http.h"

namespace vesko::service {
namespace {

bool curl_loaded() {
  void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

TEST(HttpLoadingTest, TheHttpLibraryIsLoadedForTheFirstTransfer) {
  auto client = HttpClient::create();
  ASSERT_TRUE(client.ok());
  EXPECT_EQ((*client)->in_flight(), 0u);
  EXPECT_FALSE(curl_loaded());

  // Nothing listens on port 1: the transfer reaches the network and fails there.
  Request request;
  request.url = "http://127.0.0.1:1/";
  Outcome outcome = (*client)->send_now(request);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().kind, TransportError::Kind::Connect) << outcome.error().text;
  EXPECT_TRUE(curl_loaded());
  EXPECT_EQ((*client)->in_flight(), 0u);
}

}  // namespace
}  // namespace vesko::service
