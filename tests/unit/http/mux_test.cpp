// The route table: exact paths, parameters kept as sent, 404 and 405 with their Allow lists.
#include "http/mux.hpp"

#include <gtest/gtest.h>

#include "support/request_record.hpp"

namespace geodock::http {
namespace {

using test::MakeRequest;

// The service's full route table, each handler answering with its own name and parameters.
Mux FullTable() {
  Mux mux;
  // The name is copied into the handler, because the handlers run after this function has
  // returned.
  auto named = [](std::string name) {
    return [name](util::Request& req, util::Reply& reply) {
      std::string text = name;
      // The answer lists parameters in the order params yields them. The table below expects id
      // before layer, although the path has them the other way round.
      for (const auto& [k, v] : req.params) text += " " + k + "=" + v;
      reply.Write(text);
    };
  };
  mux.Handle("GET", "/healthz", named("health"));
  mux.Handle("POST", "/layers/{layer}", named("create"));
  mux.Handle("DELETE", "/layers/{layer}", named("drop"));
  // A trailing slash makes a different route; without this entry the path would not reach the one
  // above.
  mux.Handle("POST", "/layers/{layer}/", named("create/"));
  mux.Handle("DELETE", "/layers/{layer}/", named("drop/"));
  mux.Handle("POST", "/layers/{layer}/features", named("upload"));
  mux.Handle("PUT", "/layers/{layer}/features/{id}", named("put"));
  mux.Handle("DELETE", "/layers/{layer}/features/{id}", named("delete"));
  return mux;
}

// The method is looked at before the path: an unknown one such as "get" answers 405 with no Allow
// values even where no route exists. A known method gets 405 only if the path exists for another
// one. A parameter may be empty in the middle of a path but not at its end. %20 is decoded in a
// parameter, while %2F stays as sent, so a slash inside a name cannot be mistaken for a separator.
TEST(MuxTest, Routing) {
  struct Case {
    std::string method, target;
    int status;
    std::string body;
    std::vector<std::string> allow;
  } cases[] = {
      {"GET", "/healthz", 200, "health", {}},
      {"GET", "/healthz?x=1", 200, "health", {}},
      {"HEAD", "/healthz", 405, "", {"GET"}},
      {"POST", "/layers/roads", 200, "create layer=roads", {}},
      {"POST", "/layers/roads/", 200, "create/ layer=roads", {}},
      {"GET", "/layers/roads", 405, "", {"POST", "DELETE"}},
      {"PUT", "/layers/roads/features", 405, "", {"POST"}},
      {"POST", "/layers/roads/features/", 404, "404 page not found\n", {}},
      {"GET", "/Healthz", 404, "404 page not found\n", {}},
      {"PROPFIND", "/healthz", 405, "", {}},
      {"get", "/nowhere", 405, "", {}},
      {"POST", "/layers//features", 200, "upload layer=", {}},
      {"POST", "/layers/", 404, "404 page not found\n", {}},
      {"POST", "/layers/My%20Roads", 200, "create layer=My Roads", {}},
      {"POST", "/layers/roads%2Fmain", 200, "create layer=roads%2Fmain", {}},
      {"POST", "/layers/%72oads", 200, "create layer=%72oads", {}},  // needless escape kept
      {"POST", "/layers/100%", 200, "create layer=100%", {}},        // undecodable kept
      {"PUT", "/layers/r/features/%20", 200, "put id=  layer=r", {}},
      {"DELETE", "/layers/r/features/a%2Fb", 200, "delete id=a%2Fb layer=r", {}},
      {"GET", "", 404, "404 page not found\n", {}},
      {"GET", "http://example.test/healthz", 200, "health", {}},
  };
  Mux mux = FullTable();
  for (const auto& c : cases) {
    util::Request req = MakeRequest(c.method, c.target);
    util::Reply reply;
    mux.Serve(req, reply);
    SCOPED_TRACE(c.method + " " + c.target);
    EXPECT_EQ(reply.status(), c.status);
    EXPECT_EQ(reply.body(), c.body);
    // Each allowed method is a value of its own, in the order the routes were added: POST before
    // DELETE for a layer. Replies other than 405 must have none.
    EXPECT_EQ(reply.headers().Values("Allow"), c.allow);
    if (c.status == 404) {
      EXPECT_EQ(reply.headers().Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(reply.headers().Get("X-Content-Type-Options"), "nosniff");
    }
  }
}

// The route that Serve picks decides whether a request is answered at once: the same match, so
// the two cannot disagree. Unrouted requests (404, 405) are never answered at once.
TEST(MuxTest, AnswersAtOnceFollowsTheRouteServed) {
  // The handlers answer with the kind of work they stand for, "memory" for routes marked as
  // answered at once and "database" for the rest. The body then tells which route was really
  // served.
  Mux mux;
  auto answer = [](std::string text) {
    return [text](util::Request&, util::Reply& reply) { reply.Write(text); };
  };
  mux.Handle("GET", "/healthz", answer("memory"), Mux::Thread::kAtOnce);
  mux.Handle("GET", "/files/{name}", answer("memory"), Mux::Thread::kAtOnce);
  // Routes added without the last argument are not answered at once, even when another method on
  // the same path is.
  mux.Handle("POST", "/files/{name}", answer("database"));
  mux.Handle("GET", "/files/{name}/rows", answer("database"));
  mux.Handle("GET", "/files/index", answer("shadowed"));  // never served: {name} comes first
  struct Case {
    std::string method, target;
    bool at_once;
  } cases[] = {
      {"GET", "/healthz", true},
      {"GET", "/healthz?probe=1", true},
      {"GET", "http://example.test/healthz", true},
      {"GET", "/files/a", true},
      {"GET", "/files/index", true},
      {"GET", "/files/a%2Frows", true},  // one escaped segment, not two
      {"POST", "/files/a", false},
      {"GET", "/files/a/rows", false},
      {"GET", "/files/a/rows?x=/healthz", false},
      {"HEAD", "/healthz", false},  // 405
      {"BREW", "/healthz", false},  // 405
      {"GET", "/nowhere", false},   // 404
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // Asked before the request is served and from the method and target alone, so the answer needs
    // no handler to run.
    EXPECT_EQ(mux.AnswersAtOnce(c.method, c.target), c.at_once);
    util::Request req = MakeRequest(c.method, c.target);
    util::Reply reply;
    mux.Serve(req, reply);
    // The body is "memory" exactly when a marked route ran. The replies for 404 and 405 have other
    // bodies, so unrouted requests must come out as false on both sides.
    EXPECT_EQ(reply.body() == "memory", c.at_once) << reply.body();
  }
}

}  // namespace
}  // namespace geodock::http
