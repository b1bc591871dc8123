// What the client sends: which requests, in what order, to which URLs, with which bodies.
#include <gtest/gtest.h>

#include "integration/geoserver/fixture.hpp"

namespace geodock::geoserver {
namespace {

// Runs the client against the fake server and compares the recorded requests with exact targets,
// bodies and headers. Publishing sends a POST and then a PUT that recalculates the bounds;
// deleting sends two DELETEs, the layer before its feature type. The server keeps its records for
// a whole test, so checks made after several calls depend on the order of those calls. No replies
// are scripted here, and the server's default answer counts as success.
constexpr char kAuth[] = "Basic YWRtaW46cGE6c3MgdzByZA==";  // admin:pa:ss w0rd

// An incomplete configuration turns the client off without an error: the calls report ok but do
// nothing.
TEST_F(GeoServerTest, NothingIsSentOrLoggedUnlessEverySettingIsSet) {
  // Pointers to members let the loop blank one setting per round while Cfg() fills in the other
  // four.
  std::string Config::*fields[] = {&Config::URL, &Config::Username, &Config::Password,
                                   &Config::Workspace, &Config::Datastore};
  for (auto field : fields) {
    Config cfg = Cfg();
    cfg.*field = "";
    Client client = MakeClient(cfg);
    EXPECT_TRUE(client.PublishPostGISLayer("roads", "EPSG:4326").ok());
    EXPECT_TRUE(client.RecalculateBounds("roads").ok());
    EXPECT_TRUE(client.DeleteLayer("roads").ok());
  }
  // Covers all fifteen calls above, three for each of the five settings.
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_TRUE(Lines().empty());

  Config blanks = Cfg();
  blanks.Datastore = " ";  // white space counts as set
  EXPECT_TRUE(MakeClient(blanks).RecalculateBounds("roads").ok());
  // The earlier clients sent nothing, so the single request is the one from the blank data store.
  EXPECT_EQ(server_.RequestCount(), 1u);
}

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
  // Stops the test on a wrong count, since the indexes below would otherwise run past the end.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].body,
            "<featureType><name>roads</name><nativeName>roads</nativeName>"
            "<srs>EPSG:4326</srs></featureType>");
  EXPECT_EQ(requests[1].body, "<featureType><name>roads</name></featureType>");
  // The two requests with a body announce its exact size instead of sending it in chunks.
  for (int i : {0, 1}) {
    EXPECT_EQ(requests[i].Header("Content-Type"), "text/xml");
    EXPECT_EQ(requests[i].Header("Content-Length"), std::to_string(requests[i].body.size()));
    EXPECT_FALSE(requests[i].HasHeader("Transfer-Encoding"));
  }
  for (int i : {2, 3}) {
    EXPECT_FALSE(requests[i].HasHeader("Content-Type"));
    EXPECT_EQ(requests[i].body, "");
  }
  for (const auto& r : requests) EXPECT_EQ(r.Header("Authorization"), kAuth) << r.target;

  // Each DELETE logs a line of its own with the same text, hence the repeated last entry.
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "GeoServer publish OK: roads", "GeoServer bbox recalculated OK: roads",
                         "GeoServer delete OK: roads", "GeoServer delete OK: roads"}));
}

// Recalculate and delete URLs escape every inserted name; the publish URL takes workspace and
// data store as configured, so URL syntax in them acts as such.
TEST_F(GeoServerTest, UrlsEscapeNamesWhereTheyShould) {
  // base_suffix is appended to the server's base URL, so the cases can vary the path prefix as
  // well as the names.
  struct Case {
    std::string base_suffix, workspace, layer;
    std::vector<std::string> want;  // publish, recalculate, delete layer, delete feature type
  };
  const std::string ft = "/datastores/store/featuretypes";
  const std::string recalc = "?recalculate=nativebbox,latlonbbox";
  // Workspace "a/b" stays "a/b" in the publish URL but becomes "a%2Fb" in the other three. A space
  // turns into "%20" in all four, publish included. Letters outside ASCII are escaped byte by byte
  // in UTF-8, so "ß" gives "%C3%9F". In the punctuation case "$&+:=@-_.~" stay as they are, while
  // "?;,%#/" are escaped. Slashes at the end of the base URL are dropped, so "/geoserver//" gives
  // the same targets as "/geoserver".
  const Case cases[] = {
      {"/geoserver",
       "ws",
       "my roads",
       {"/geoserver/rest/workspaces/ws" + ft,
        "/geoserver/rest/workspaces/ws" + ft + "/my%20roads" + recalc,
        "/geoserver/rest/layers/ws:my%20roads?recurse=true",
        "/geoserver/rest/workspaces/ws" + ft + "/my%20roads?recurse=true"}},
      {"/geoserver",
       "a/b",
       "roads",
       {"/geoserver/rest/workspaces/a/b" + ft,
        "/geoserver/rest/workspaces/a%2Fb" + ft + "/roads" + recalc,
        "/geoserver/rest/layers/a%2Fb:roads?recurse=true",
        "/geoserver/rest/workspaces/a%2Fb" + ft + "/roads?recurse=true"}},
      {"/geoserver//",
       "ws",
       "roads",
       {"/geoserver/rest/workspaces/ws" + ft,
        "/geoserver/rest/workspaces/ws" + ft + "/roads" + recalc,
        "/geoserver/rest/layers/ws:roads?recurse=true",
        "/geoserver/rest/workspaces/ws" + ft + "/roads?recurse=true"}},
      {"/",
       "ws",
       "Straße ü",
       {"/rest/workspaces/ws" + ft, "/rest/workspaces/ws" + ft + "/Stra%C3%9Fe%20%C3%BC" + recalc,
        "/rest/layers/ws:Stra%C3%9Fe%20%C3%BC?recurse=true",
        "/rest/workspaces/ws" + ft + "/Stra%C3%9Fe%20%C3%BC?recurse=true"}},
      {"",
       "w?s",
       "a$&+:=@-_.~b?;,%#/",
       {"/rest/workspaces/w?s" + ft,
        "/rest/workspaces/w%3Fs" + ft + "/a$&+:=@-_.~b%3F%3B%2C%25%23%2F" + recalc,
        "/rest/layers/w%3Fs:a$&+:=@-_.~b%3F%3B%2C%25%23%2F?recurse=true",
        "/rest/workspaces/w%3Fs" + ft + "/a$&+:=@-_.~b%3F%3B%2C%25%23%2F?recurse=true"}},
      {"",
       "my ws",
       "roads",
       {"/rest/workspaces/my%20ws" + ft, "/rest/workspaces/my%20ws" + ft + "/roads" + recalc,
        "/rest/layers/my%20ws:roads?recurse=true",
        "/rest/workspaces/my%20ws" + ft + "/roads?recurse=true"}},
  };
  // Number of requests recorded by earlier cases. All cases share one server, and each adds four
  // requests, so the third case checks indexes 8 to 11.
  size_t seen = 0;
  for (const auto& c : cases) {
    Config cfg = Cfg();
    cfg.URL = server_.BaseURL() + c.base_suffix;
    cfg.Workspace = c.workspace;
    Client client = MakeClient(cfg);
    ASSERT_TRUE(client.PublishPostGISLayer(c.layer, "EPSG:4326").ok());
    ASSERT_TRUE(client.DeleteLayer(c.layer).ok());
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), seen + 4);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(requests[seen + i].target, c.want[i]) << c.workspace << " / " << c.layer;
    }
    // The punctuation layer holds "&", which the body carries as "&amp;", so a search for the raw
    // name would fail there.
    if (c.layer.find('&') == std::string::npos) {  // names without XML syntax go in unchanged
      EXPECT_NE(requests[seen].body.find("<name>" + c.layer + "</name>"), std::string::npos);
      EXPECT_NE(requests[seen + 1].body.find("<name>" + c.layer + "</name>"), std::string::npos);
    }
    seen = requests.size();
  }
}

// Names are taken as plain text, never as XML that is already escaped: the "&amp;" in the input
// comes out as "&amp;amp;". The tab passes through unchanged, and the reference system is escaped
// like the name.
TEST_F(GeoServerTest, BodiesEscapeXmlOnceAndKeepOtherCharacters) {
  ASSERT_TRUE(MakeClient(Cfg()).PublishPostGISLayer("a&b<c>\"d'e&amp;\t", "EPSG:1<2>").ok());
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string name = "a&amp;b&lt;c&gt;&quot;d&apos;e&amp;amp;\t";
  EXPECT_EQ(requests[0].body, "<featureType><name>" + name + "</name><nativeName>" + name +
                                  "</nativeName><srs>EPSG:1&lt;2&gt;</srs></featureType>");
  EXPECT_EQ(requests[1].body, "<featureType><name>" + name + "</name></featureType>");
  // The log shows the name as the caller gave it, not its escaped form.
  EXPECT_EQ(Lines()[0], "GeoServer publish OK: a&b<c>\"d'e&amp;\t");
}

}  // namespace
}  // namespace geodock::geoserver
