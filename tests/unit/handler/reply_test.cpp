/*
 * Checks the JSON replies byte for byte, including the closing newline, because clients see
 * exactly these bytes.
 */
#include "handler/reply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace geodock::handler {
namespace {

TEST(RepliesTest, BadWritesErrorObject) {
  util::Reply reply;
  reply.headers().Set("Content-Type", "text/plain");
  Bad(reply, "invalid <layer> name");
  EXPECT_EQ(reply.status(), 400);
  // The list must hold one value: the earlier text/plain is replaced, not joined by a second
  // header.
  EXPECT_EQ(reply.headers().Values("content-type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(reply.body(), "{\"error\":\"invalid \\u003clayer\\u003e name\"}\n");
}

TEST(RepliesTest, KeysInAscendingOrder) {
  util::Reply reply;
  // The keys are given in the opposite order to the one expected in the body.
  JSON(reply, 200, json::Map{{"upserted", 3}, {"mode", "json"}});
  EXPECT_EQ(reply.body(), "{\"mode\":\"json\",\"upserted\":3}\n");
  util::Reply err;
  Err(err, util::Error("ERROR: boom (SQLSTATE 42P01)", "42P01"));
  EXPECT_EQ(err.status(), 500);
  EXPECT_EQ(err.body(), "{\"error\":\"ERROR: boom (SQLSTATE 42P01)\"}\n");
}

}  // namespace
}  // namespace geodock::handler
