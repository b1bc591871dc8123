// Prints the script the service runs for one vector tile, so that bench/tiles can time the same
// statement in psql beside the service.
//
//   tile_sql LAYER Z X Y MAX_FEATURES [PROPERTY...]
#include <cstdio>
#include <cstdlib>

#include "sql/tile_queries.hpp"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: tile_sql LAYER Z X Y MAX_FEATURES [PROPERTY...]\n");
    return 2;
  }
  geodock::sql::TileQuery q;
  q.layer = argv[1];
  q.z = std::atoi(argv[2]);
  q.x = std::atoll(argv[3]);
  q.y = std::atoll(argv[4]);
  q.max_features = std::atoll(argv[5]);
  for (int i = 6; i < argc; ++i) q.properties.push_back(argv[i]);
  std::printf("%s;\n", geodock::sql::TileScript(q).c_str());
}
