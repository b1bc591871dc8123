// How an upload writes its rows and opens its transaction: the options the feature handlers and
// tests pass to the upload drivers. Part of the store's public face; the writer and the
// transaction code read them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace geodock::store {

enum class WriteMode {
  kPipelined,  // multi-row statements, prepared once per connection, sent in windows
  kOneAtATime  // each row sent and awaited in turn; kept to check the pipelined path against
};

struct UpsertOptions {
  WriteMode mode = WriteMode::kPipelined;
  // Rows of one window at most. A window runs inside one savepoint, so a failure rewinds at most
  // this far; while one window is being written the one before it may still be in flight.
  size_t window = 1000;
  // Bytes of a window's rows at most (as received), so that windows of large features stay
  // within the memory that one streamed upload may use.
  size_t window_bytes = 4 << 20;
  // Rows of one statement at most.
  size_t batch = 100;
  // Statements over this many property columns or more take each column's values as one array;
  // those over fewer, one placeholder per value. Many columns that most rows lack cost the
  // database little as arrays; few columns cost it less as values.
  size_t arrays_from_columns = 64;
  // Into a layer that held no rows as the upload began (its spatial index is then built at the
  // end), windows of rows whose ids are all new go by COPY instead of upserts, with the same
  // outcome; the first repeated id ends that for the rest of the upload. Only collection uploads
  // take it: a single feature is written by its statement.
  bool copy_into_empty = true;
  // COPY is taken only when the statement has this many property columns or more as the first
  // window is written; otherwise the upload stays with its statements throughout. 0, the
  // default, takes COPY whatever the width: with one COPY loading while the next window is
  // gathered, in binary form and with the primary key built at the end, it measured faster than
  // the pipelined statements on 7, 30 and 1,000 columns. Tests set it to run both paths.
  size_t copy_from_columns = 0;
  // When set, one is added for each feature of a collection handed to the writer (a progress
  // count for reports; rows rewound and written again are not added twice).
  std::atomic<int64_t>* progress = nullptr;
  // When set, the row id of each feature of a collection handed to the writer is appended, in
  // order (a create under /ogc answers with them).
  std::vector<std::string>* row_ids = nullptr;
};

// How the transaction of a collection upload opens; RetryUpload chooses.
enum class TableLock {
  // BEGIN alone: uploads into one table run side by side. Two of them that change the schema
  // after writing rows can deadlock (each holds the row lock the other's ALTER TABLE waits for).
  kNone,
  // BEGIN, then LOCK TABLE <layer> IN SHARE ROW EXCLUSIVE MODE. The mode conflicts with itself
  // and with every writer's, so the upload waits for the writers in flight and then has the
  // table to itself until it ends: none of its schema changes can deadlock.
  kWriters,
};

}  // namespace geodock::store
