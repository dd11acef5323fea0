// The Apple web transport against scripted answers: base URLs, statuses, the answer size limit, and
// redirects left alone.
#include <gtest/gtest.h>

#include "appleconnect/web_client.h"
#include "fakes/error_of.h"
#include "fakes/scripted_server.h"

namespace quillbank::appleconnect {
namespace {

using testing::errorOf;
using testing::FakeResponse;
using testing::jsonResponse;
using testing::ScriptedServer;
using Json = platform::Json;

TEST(AppleRequests, StatusBodyLimitAndRedirects) {
  ScriptedServer server;
  WebClient client(nullptr, server.origin() + "/appleauth/auth//", server.origin() + "/");
  EXPECT_EQ(client.authBaseURL(), server.origin() + "/appleauth/auth");
  EXPECT_EQ(client.ascBaseURL(), server.origin());
  platform::Context ctx;
  Json out = Json{{"kept", true}};

  server.expect("GET", "/a", jsonResponse("", 204));
  server.expect("GET", "/b", jsonResponse(""));
  FakeResponse redirect = jsonResponse("", 302);
  redirect.headers = {{"Location", "/elsewhere"}};
  server.expect("GET", "/c", redirect);
  server.expect("GET", "/d", jsonResponse("\"" + std::string(4194302, 'x') + "\""));
  server.expect("GET", "/e", jsonResponse("\"" + std::string(4194303, 'x') + "\""));
  server.expect("GET", "/appleauth/auth/f", jsonResponse(R"({"errors":[{"detail":"","title":"Nope"}]})", 400));
  client.doJSON(ctx, "GET", server.origin() + "/a", nullptr, &out);
  client.doJSON(ctx, "GET", server.origin() + "/b", nullptr, &out);
  EXPECT_EQ(out, (Json{{"kept", true}}));
  EXPECT_EQ(errorOf([&] { client.doJSON(ctx, "GET", server.origin() + "/c", nullptr, &out); }),
            "the Apple request failed with status 302: request rejected");
  client.doJSON(ctx, "GET", server.origin() + "/d", nullptr, &out);
  EXPECT_EQ(out.get<std::string>().size(), 4194302u);
  EXPECT_EQ(errorOf([&] { client.doJSON(ctx, "GET", server.origin() + "/e", nullptr, &out); }),
            "invalid Apple response size");
  EXPECT_EQ(errorOf([&] { client.authJSON(ctx, "GET", "/f", "k", "", "", nullptr, &out); }),
            "the Apple authentication request failed with status 400: Nope");
  server.verify();
}

}  // namespace
}  // namespace quillbank::appleconnect
