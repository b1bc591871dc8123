// One feature ready to be written: its row id, geometry and normalised properties. Made by the
// upload session, queued by the writer and replayed by the type fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "json/value.hpp"

namespace geodock::store {

struct PendingRow {
  std::string id;
  std::string geom;      // the geometry text, unless geom_ref points to it
  json::Map props;       // normalised
  size_t raw_bytes = 0;  // the feature's geometry and properties as received
  // The geometry text kept by the caller instead, unchanged until the writer is flushed: a
  // collection held in memory need not be copied.
  const std::string* geom_ref = nullptr;
  // The statement's generation once this row's types were merged: a type fallback for the row
  // turns only the columns of that generation or before to text (UploadStatement).
  uint64_t generation = UINT64_MAX;

  const std::string& geometry() const { return geom_ref ? *geom_ref : geom; }
};

}  // namespace geodock::store
