// Bearer tokens: the Authorization parser, token matching, and the guards on a stub route (the
// write guard on the real routes is tested end to end in integration/core/access_test).
#include "handler/access.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/request_record.hpp"

namespace geodock::handler {
namespace {

TEST(BearerTokenTest, SchemeAnyCaseThenSpacesThenToken) {
  struct Case {
    std::string value;
    std::optional<std::string> want;
  } cases[] = {
      {"Bearer abc", "abc"},
      {"bearer abc", "abc"},
      {"BEARER abc", "abc"},
      {"bEaReR abc", "abc"},
      {"Bearer    abc", "abc"},
      {"Bearer a b=", "a b="},
      {"Bearer  Bearer x", "Bearer x"},
      {"", std::nullopt},
      {"Bearer", std::nullopt},
      {"Bearer ", std::nullopt},
      {"Bearer    ", std::nullopt},
      {"Bearerabc", std::nullopt},
      {"Bearer\tabc", std::nullopt},
      {" Bearer abc", std::nullopt},
      {"Basic abc", std::nullopt},
      {"Bearers abc", std::nullopt},
      {"Bear abc", std::nullopt},
      {"abc", std::nullopt},
      {"B\xc3\xa9"
       "arer abc",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = BearerToken(c.value);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.want)
        << '"' << c.value << '"';
  }
}

TEST(TokenTest, MatchesOnlyTheSameBytes) {
  Token token("s3cret-token");
  struct Case {
    std::string presented;
    bool want;
  } cases[] = {
      {"s3cret-token", true},
      {"s3cret-tokeN", false},
      {"S3cret-token", false},
      {"s3cret-toke", false},
      {"s3cret-token ", false},
      {"s3cret-tokens3cret-token", false},
      {"", false},
      {std::string("s3cret-token\0", 13), false},
  };
  for (const auto& c : cases) EXPECT_EQ(token.Matches(c.presented), c.want) << c.presented;
}

// A body that records whether anything pulled from it.
class WatchedBody : public util::BodyReader {
 public:
  util::Result<size_t> Read(char*, size_t) override {
    reads_++;
    return size_t{0};
  }
  int reads() const { return reads_; }

 private:
  int reads_ = 0;
};

struct StubOutcome {
  int status = 0;
  bool route_ran = false;
  int body_reads = 0;
  util::Reply reply;
};

StubOutcome CallStub(const Access& access, bool read_route, const std::string& authorization) {
  StubOutcome out;
  util::Handler stub = [&out](util::Request&, util::Reply& reply) {
    out.route_ran = true;
    reply.WriteHeader(200);
  };
  util::Handler guarded =
      read_route ? RequireRead(access, std::move(stub)) : RequireWrite(access, std::move(stub));
  util::Request req = test::MakeRequest(read_route ? "GET" : "POST", "/stub");
  if (!authorization.empty()) req.headers.Add("Authorization", authorization);
  WatchedBody body;
  req.body = &body;
  guarded(req, out.reply);
  out.status = out.reply.status();
  out.body_reads = body.reads();
  return out;
}

TEST(AccessTest, GuardsLetThroughOnlyTheirTokens) {
  Access none;
  Access write_only{.write = Token("w-tok"), .read = std::nullopt};
  Access read_only{.write = std::nullopt, .read = Token("r-tok")};
  Access both{.write = Token("w-tok"), .read = Token("r-tok")};
  struct Case {
    const char* name;
    const Access& access;
    bool read_route;
    std::string authorization;
    bool allowed;
  } cases[] = {
      {"read, no tokens", none, true, "", true},
      {"read, write token only set", write_only, true, "", true},
      {"read, no header", read_only, true, "", false},
      {"read, read token", read_only, true, "Bearer r-tok", true},
      {"read, lower-case scheme", read_only, true, "bearer  r-tok", true},
      {"read, wrong token", read_only, true, "Bearer w-tok", false},
      {"read, malformed", read_only, true, "r-tok", false},
      {"read, write token grants reads", both, true, "Bearer w-tok", true},
      {"read, read token with both set", both, true, "Bearer r-tok", true},
      {"read, other scheme", both, true, "Basic r-tok", false},
      {"write, no tokens", none, false, "", true},
      {"write, read token only set", read_only, false, "", true},
      {"write, no header", both, false, "", false},
      {"write, write token", both, false, "Bearer w-tok", true},
      {"write, read token", both, false, "Bearer r-tok", false},
  };
  for (const auto& c : cases) {
    StubOutcome out = CallStub(c.access, c.read_route, c.authorization);
    EXPECT_EQ(out.route_ran, c.allowed) << c.name;
    EXPECT_EQ(out.body_reads, 0) << c.name;
    if (c.allowed) {
      EXPECT_EQ(out.status, 200) << c.name;
      continue;
    }
    EXPECT_EQ(out.status, 401) << c.name;
    EXPECT_EQ(out.reply.headers().Values("WWW-Authenticate"), std::vector<std::string>{"Bearer"})
        << c.name;
    EXPECT_EQ(out.reply.headers().Get("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(out.reply.body(), "{\"error\":\"missing or invalid bearer token\"}\n") << c.name;
  }
}

}  // namespace
}  // namespace geodock::handler
