// What the client sends: which requests, in what order, to which URLs, with which bodies.
#include <gtest/gtest.h>

#include "support/geoserver_fixture.hpp"

namespace geodock::geoserver {
namespace {

using test::GeoServerTest;

// In Basic authentication the user name ends at the first colon, so the second colon and the space
// belong to the password and must survive the encoding.
constexpr char kAuth[] = "Basic YWRtaW46cGE6c3MgdzByZA==";  // admin:pa:ss w0rd

TEST_F(GeoServerTest, NothingIsSentOrLoggedUnlessEverySettingIsSet) {
  // Pointers to members let one loop blank each setting in turn. Each round starts from a fresh
  // Cfg(), so exactly one field is empty at a time.
  std::string Config::*fields[] = {&Config::URL, &Config::Username, &Config::Password,
                                   &Config::Workspace, &Config::Datastore};
  for (auto field : fields) {
    Config cfg = Cfg();
    cfg.*field = "";
    Client client = MakeClient(cfg);
    // With a setting missing the calls still report success, so a caller can't tell from the
    // result that nothing was sent.
    EXPECT_TRUE(client.PublishPostGISLayer("roads", "EPSG:4326").ok());
    EXPECT_TRUE(client.RecalculateBounds("roads").ok());
    EXPECT_TRUE(client.DeleteLayer("roads").ok());
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_TRUE(Lines().empty());

  Config blanks = Cfg();
  blanks.Datastore = " ";  // white space counts as set
  EXPECT_TRUE(MakeClient(blanks).RecalculateBounds("roads").ok());
  // The count was 0 before, and recalculating the bounds is a single PUT, so exactly one request
  // proves that the blank data store didn't switch the client off.
  EXPECT_EQ(server_.RequestCount(), 1u);
}

// Each of the two calls makes two requests: publish is a POST followed by the bounds PUT, and
// delete removes the layer before the feature type. The order is part of the check, since the
// whole list is compared.
TEST_F(GeoServerTest, PublishRecalculatesBoundsAndDeleteRemovesLayerThenFeatureType) {
  Client client = MakeClient(Cfg());
  ASSERT_TRUE(client.PublishPostGISLayer("roads", "EPSG:4326").ok());
  ASSERT_TRUE(client.DeleteLayer("roads").ok());

  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "POST /geoserver/rest/workspaces/ws/datastores/store/featuretypes",
                        "PUT /geoserver/rest/workspaces/ws/datastores/store/featuretypes/roads"
                        "?recalculate=nativebbox,latlonbbox",
                        "DELETE /geoserver/rest/layers/ws:roads?recurse=true",
                        "DELETE /geoserver/rest/workspaces/ws/datastores/store/featuretypes/roads"
                        "?recurse=true"}));
  auto requests = server_.Requests();
  // Guards the fixed indexes below, which would read past the end if a request were missing.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].body,
            "<featureType><name>roads</name><nativeName>roads</nativeName>"
            "<srs>EPSG:4326</srs></featureType>");
  EXPECT_EQ(requests[1].body, "<featureType><name>roads</name></featureType>");
  // The POST and the PUT carry XML. Their length is announced up front, so the body is neither
  // chunked nor held back by an Expect header.
  for (int i : {0, 1}) {
    EXPECT_EQ(requests[i].Header("Content-Type"), "text/xml");
    EXPECT_EQ(requests[i].Header("Content-Length"), std::to_string(requests[i].body.size()));
    EXPECT_FALSE(requests[i].HasHeader("Transfer-Encoding"));
    EXPECT_FALSE(requests[i].HasHeader("Expect"));
  }
  // The two DELETE requests have no body and therefore no content type.
  for (int i : {2, 3}) {
    EXPECT_FALSE(requests[i].HasHeader("Content-Type"));
    EXPECT_EQ(requests[i].body, "");
  }
  for (const auto& r : requests) EXPECT_EQ(r.Header("Authorization"), kAuth) << r.target;

  // One line is logged per request, not per call, which is why the delete message appears twice.
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "GeoServer publish OK: roads", "GeoServer bbox recalculated OK: roads",
                         "GeoServer delete OK: roads", "GeoServer delete OK: roads"}));
}

// Recalculate and delete URLs escape every inserted name; the publish URL takes workspace and
// data store as configured, so URL syntax in them acts as such.
TEST_F(GeoServerTest, UrlsEscapeNamesWhereTheyShould) {
  struct Case {
    std::string base_suffix, workspace, layer;
    // What the request targets hold: the path before "/rest", the workspace in the publish URL,
    // the workspace and the layer everywhere else.
    std::string prefix, publish_ws, ws, layer_sent;
  };
  // Trailing slashes of the base URL are dropped before "/rest" is added. With workspace "w?s" the
  // publish URL keeps the question mark, so the rest of the path becomes its query, while the
  // other URLs send "w%3Fs". A space is sent as %20 even in the publish URL. Non-ASCII letters are
  // escaped byte by byte in UTF-8: "ß" becomes %C3%9F.
  const Case cases[] = {
      {"/geoserver", "ws", "my roads", "/geoserver", "ws", "ws", "my%20roads"},
      {"/geoserver//", "a/b", "roads", "/geoserver", "a/b", "a%2Fb", "roads"},
      {"/", "ws", "Straße ü", "", "ws", "ws", "Stra%C3%9Fe%20%C3%BC"},
      {"", "w?s", "a$&+:=@-_.~b?;,%#/", "", "w?s", "w%3Fs", "a$&+:=@-_.~b%3F%3B%2C%25%23%2F"},
      {"", "..", "roads", "", "..", "..", "roads"},  // dot segments are sent, never resolved
      {"", "my ws", "roads", "", "my%20ws", "my%20ws", "roads"},
  };
  // One server records the requests of all cases, so this holds how many came before the current
  // case; its own four start at this index.
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workspace + " / " + c.layer);
    Config cfg = Cfg();
    cfg.URL = server_.BaseURL() + c.base_suffix;
    cfg.Workspace = c.workspace;
    Client client = MakeClient(cfg);
    ASSERT_TRUE(client.PublishPostGISLayer(c.layer, "EPSG:4326").ok());
    ASSERT_TRUE(client.DeleteLayer(c.layer).ok());
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), seen + 4);
    const std::string store = "/datastores/store/featuretypes";
    EXPECT_EQ(requests[seen].target, c.prefix + "/rest/workspaces/" + c.publish_ws + store);
    EXPECT_EQ(requests[seen + 1].target, c.prefix + "/rest/workspaces/" + c.ws + store + "/" +
                                             c.layer_sent + "?recalculate=nativebbox,latlonbbox");
    // The colon between workspace and layer is a separator and stays as it is.
    EXPECT_EQ(requests[seen + 2].target,
              c.prefix + "/rest/layers/" + c.ws + ":" + c.layer_sent + "?recurse=true");
    EXPECT_EQ(requests[seen + 3].target,
              c.prefix + "/rest/workspaces/" + c.ws + store + "/" + c.layer_sent + "?recurse=true");
    // Bodies take the name as given, not its URL form: "my roads" keeps its space there. The name
    // with "&" is left out because XML escaping changes it.
    if (c.layer.find('&') == std::string::npos) {  // names without XML syntax go in unchanged
      EXPECT_NE(requests[seen].body.find("<name>" + c.layer + "</name>"), std::string::npos);
      EXPECT_NE(requests[seen + 1].body.find("<name>" + c.layer + "</name>"), std::string::npos);
    }
    seen = requests.size();
  }
}

// The name already contains "&amp;", which must become "&amp;amp;": text that looks escaped is
// still treated as plain text, so the server reads back the original name. The tab passes through
// as it is.
TEST_F(GeoServerTest, BodiesEscapeXmlOnceAndKeepOtherCharacters) {
  ASSERT_TRUE(MakeClient(Cfg()).PublishPostGISLayer("a&b<c>\"d'e&amp;\t", "EPSG:1<2>").ok());
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string name = "a&amp;b&lt;c&gt;&quot;d&apos;e&amp;amp;\t";
  EXPECT_EQ(requests[0].body, "<featureType><name>" + name + "</name><nativeName>" + name +
                                  "</nativeName><srs>EPSG:1&lt;2&gt;</srs></featureType>");
  EXPECT_EQ(requests[1].body, "<featureType><name>" + name + "</name></featureType>");
  // The log shows the name as the caller gave it, without XML escapes.
  EXPECT_EQ(Lines()[0], "GeoServer publish OK: a&b<c>\"d'e&amp;\t");
}

}  // namespace
}  // namespace geodock::geoserver
