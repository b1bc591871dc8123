// The indexes of a layer that an upload fills from empty, built once at the end instead of row by
// row: its spatial index and, for an upload that writes by COPY, its primary key. Keeping them up
// to date costs the database more than writing the rows themselves; building them over the
// finished table costs a fraction of that, and is what a bulk loader does. Rows, values and every
// outcome of the upload stay as they are: only when the indexes are built changes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pg/pool.hpp"
#include "pg/tx.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::store {

class DeferredIndexes {
 public:
  // Whether `layer` looks empty, asked on the pool outside any transaction, so that a layer
  // holding rows never has its readers kept out. Only a hint: SetAside asks again.
  static util::Result<bool> LooksEmpty(const util::Context& ctx, pg::Pool& db,
                                       std::string_view layer);

  // As the first step of `tx` (or right after its writers' lock, so that no weaker lock of this
  // transaction has to be raised, which could deadlock with another upload doing the same):
  // takes the table for itself, and when it holds no row, drops its GiST indexes and keeps how
  // to create them again; with `key` also its primary key, when the key can be made again as it
  // was (no foreign key refers to it, no comment, not the clustering or replica identity index).
  // Readers of the layer wait until the upload ends, as they do for an upload that adds a
  // column. A layer that holds rows keeps its indexes (nothing to rebuild).
  static util::Result<DeferredIndexes> SetAside(const util::Context& ctx, pg::Tx& tx,
                                                std::string_view layer, bool key = false);

  // Creates the primary key again inside `tx` when it was set aside: before any statement that
  // needs it (an upsert names it in ON CONFLICT), and at the latest before the commit. The rows
  // written until then must hold distinct ids. Does nothing once the key is back.
  util::Status RestoreKey(const util::Context& ctx, pg::Tx& tx);

  // Creates everything set aside again, as it was, inside `tx` (before it commits). A rollback
  // brings it back by itself.
  util::Status Rebuild(const util::Context& ctx, pg::Tx& tx);

  bool empty() const { return create_.empty() && restore_key_.empty(); }
  bool key_set_aside() const { return !restore_key_.empty(); }
  // True when SetAside found the table without rows: until the transaction ends, the only rows
  // in it are the upload's own.
  bool held_no_rows() const { return held_no_rows_; }

 private:
  std::vector<std::string> create_;  // the CREATE INDEX statements of the dropped indexes
  std::string restore_key_;          // the statement that adds the dropped key again, or empty
  bool held_no_rows_ = false;
};

}  // namespace geodock::store
