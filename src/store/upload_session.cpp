#include "store/upload_session.hpp"

#include <algorithm>

#include "feature/names.hpp"
#include "feature/row_identity.hpp"
#include "store/layers.hpp"
#include "store/version_bump.hpp"

namespace geodock::store {
namespace {

// Undoes the schema changes of a group of held rows when one of them fails.
const std::string kOpenSchemaChanges = "SAVEPOINT geodock_columns";
const std::string kKeepSchemaChanges = "RELEASE SAVEPOINT geodock_columns";
const std::string kUndoSchemaChanges =
    "ROLLBACK TO SAVEPOINT geodock_columns; RELEASE SAVEPOINT geodock_columns";

}  // namespace

UploadSession::UploadSession(const util::Context& ctx, const UploadRequest& request)
    : ctx_(ctx),
      layer_(request.layer),
      srid_(request.srid),
      id_field_(request.id_field),
      id_col_(feature::normalizeRequestedIDCol(request.id_field)),
      typing_(request.typing),
      options_(request.options),
      index_after_load_(request.index_after_load),
      schema_(layer_) {}

util::Status UploadSession::EnsureTable(pg::Pool& db) { return EnsureLayer(ctx_, db, layer_); }

util::Status UploadSession::Begin(pg::Pool& db, TableLock lock, feature::ColTypes col_types) {
  if (auto st = Open(db, lock); !st) return st;
  return Prepare(std::move(col_types));
}

util::Status UploadSession::Open(pg::Pool& db, TableLock lock) {
  bool set_index_aside = false;
  if (index_after_load_) {
    auto empty = DeferredIndexes::LooksEmpty(ctx_, db, layer_);
    if (!empty) return std::move(empty).error();
    set_index_aside = *empty;
  }
  auto tx = BeginUpload(ctx_, db, layer_, lock);
  if (!tx) return std::move(tx).error();
  tx_.emplace(std::move(*tx));
  if (set_index_aside) {
    // The key goes aside only when rows may go by COPY, which keeps their ids distinct until
    // the writer restores it; statements need it from their first row.
    const bool key = options_.copy_into_empty && options_.mode == WriteMode::kPipelined;
    auto deferred = DeferredIndexes::SetAside(ctx_, *tx_, layer_, key);
    if (!deferred) return std::move(deferred).error();
    deferred_indexes_ = std::move(*deferred);
  }
  return util::Ok();
}

util::Status UploadSession::Prepare(feature::ColTypes col_types) {
  if (!id_col_.empty() && !col_types.contains(id_col_)) col_types[id_col_] = feature::kTypeText;
  if (auto st = schema_.Ensure(ctx_, *tx_, col_types); !st) return st;
  if (!id_col_.empty()) {
    if (auto st = EnsureUniqueIndex(ctx_, *tx_, layer_, id_col_); !st) return st;
  }
  statement_.emplace(layer_, srid_, std::move(col_types));
  writer_.emplace(ctx_, *tx_, *statement_, options_, &deferred_indexes_);
  return util::Ok();
}

util::Result<PendingRow> UploadSession::FeatureRow(const std::optional<json::Value>& feature_id,
                                                   std::string_view geometry,
                                                   std::string_view properties) const {
  if (geometry.empty()) return util::Error("feature missing geometry");
  auto raw = feature::propsToMap(properties);
  if (!raw) return std::move(raw).error();
  // Row identity takes what it needs from the raw map before normalising gives it up.
  std::optional<std::string> named_id = feature::NamedPropertyRowID(id_field_, *raw);
  json::Map props = feature::normalizePropsMap(std::move(*raw));
  std::string id = feature::resolveRowID(std::move(named_id), id_col_, feature_id, geometry, props);
  if (id.empty()) return util::Error("could not resolve id");
  if (options_.row_ids) options_.row_ids->push_back(id);
  const size_t raw_bytes = geometry.size() + properties.size();
  return PendingRow{std::move(id), {}, std::move(props), raw_bytes, nullptr};
}

util::Status UploadSession::WriteFeature(const feature::Feature& f) {
  auto row = FeatureRow(f.id, f.geometry, f.properties);
  if (!row) return std::move(row).error();
  row->geom_ref = &f.geometry;
  return CountFeature(WriteRow(std::move(*row)));
}

util::Status UploadSession::WriteFeature(feature::Feature&& f) {
  auto row = FeatureRow(f.id, f.geometry, f.properties);
  if (!row) return std::move(row).error();
  row->geom = std::move(f.geometry);
  return CountFeature(WriteRow(std::move(*row)));
}

util::Status UploadSession::WriteFeature(const feature::FeatureView& f) {
  auto row = FeatureRow(feature::DecodeFeatureID(f), f.geometry, f.properties);
  if (!row) return std::move(row).error();
  // The statement takes the geometry as a terminated string: only rows in flight hold a copy.
  row->geom.assign(f.geometry);
  return CountFeature(WriteRow(std::move(*row)));
}

util::Status UploadSession::CountFeature(util::Status written) {
  if (written && options_.progress) options_.progress->fetch_add(1, std::memory_order_relaxed);
  return written;
}

util::Status UploadSession::WriteRow(PendingRow row) {
  if (typing_ != Typing::kAsFeaturesArrive) return writer_->Write(std::move(row));
  // The plain algorithm, which tests compare the rest with, writes every row in turn.
  if (options_.mode == WriteMode::kOneAtATime) return WriteInTurn(std::move(row));
  if (!held_.empty()) {
    if (held_.size() < std::max<size_t>(options_.window, 1) &&
        held_bytes_ < options_.window_bytes && OnlyAddsMissingColumns(held_types_, row.props)) {
      feature::MergePropTypes(held_types_, row.props);
      Hold(std::move(row));
      return util::Ok();
    }
    if (auto st = WriteHeld(); !st) return st;
  }
  if (statement_->WouldChange(row.props) &&
      OnlyAddsMissingColumns(statement_->col_types(), row.props)) {
    held_types_ = statement_->col_types();
    feature::MergePropTypes(held_types_, row.props);
    Hold(std::move(row));
    return util::Ok();
  }
  return WriteInTurn(std::move(row));
}

util::Status UploadSession::WriteInTurn(PendingRow row) {
  if (statement_->WouldChange(row.props)) {
    // The merge must see the types as the rows before left them (a fallback may have turned
    // columns to text), and the schema changes only between settled rows.
    if (auto st = writer_->Flush(); !st) return st;
    if (statement_->Merge(row.props)) {
      if (auto st = schema_.Ensure(ctx_, *tx_, statement_->col_types()); !st) return st;
    }
  }
  row.generation = statement_->generation();
  return writer_->Write(std::move(row));
}

bool UploadSession::OnlyAddsMissingColumns(const feature::ColTypes& col_types,
                                           const json::Map& props) const {
  for (const auto& [col, value] : props) {
    const std::string_view incoming = feature::inferPgType(value);
    if (incoming.empty()) continue;
    auto it = col_types.find(col);
    if (it == col_types.end()) {
      if (!feature::ValidColName(col) || !schema_.Lacks(col)) return false;
    } else if (it->second != incoming && feature::mergeType(it->second, incoming) != it->second) {
      return false;
    }
  }
  return true;
}

void UploadSession::Hold(PendingRow row) {
  held_bytes_ += row.raw_bytes;
  held_.push_back(std::move(row));
}

util::Status UploadSession::WriteHeld() {
  std::vector<PendingRow> rows = std::move(held_);
  held_.clear();
  held_bytes_ = 0;
  return WriteGroup(rows, 0, rows.size());
}

util::Status UploadSession::WriteGroup(std::vector<PendingRow>& rows, size_t begin, size_t end) {
  // The rows before settle first: a type fallback among them changes what the held rows merge
  // into, so the group is taken again from the types they left.
  if (auto st = writer_->Flush(); !st) return st;
  const SchemaEvolution schema_before = schema_;
  if (auto st = tx_->conn().Exec(ctx_, kOpenSchemaChanges); !st) return st;
  // Each row's columns are added as writing the rows in turn would add them, in the same order,
  // but before any of the rows is written: then they all go with one statement text.
  feature::ColTypes types = statement_->col_types();
  size_t taken = begin;
  util::Status changed = util::Ok();
  schema_.Gather();
  for (; taken < end && changed; ++taken) {
    if (!OnlyAddsMissingColumns(types, rows[taken].props)) break;
    if (feature::MergePropTypes(types, rows[taken].props)) {
      changed = schema_.Ensure(ctx_, *tx_, types);
    }
  }
  if (changed) changed = schema_.AddGathered(ctx_, *tx_);
  if (!changed) {
    schema_ = schema_before;
    if (auto st = tx_->conn().Exec(ctx_, kUndoSchemaChanges); !st) return st;
    // Written in turn, the rows before the failing change would stand before its error: the
    // group is halved until the row that fails is alone, which is then written in turn. A file
    // that reaches the column limit fails after a few changes instead of one per row.
    if (end - begin == 1) return WriteInTurn(std::move(rows[begin]));
    const size_t middle = begin + (end - begin) / 2;
    if (auto st = WriteGroup(rows, begin, middle); !st) return st;
    return WriteGroup(rows, middle, end);
  }
  if (auto st = tx_->conn().Exec(ctx_, kKeepSchemaChanges); !st) return st;
  for (size_t i = begin; i < taken; ++i) {
    statement_->Merge(rows[i].props);
    rows[i].generation = statement_->generation();
  }
  for (size_t i = begin; i < taken; ++i) {
    if (auto st = writer_->Write(std::move(rows[i])); !st) return st;
  }
  for (size_t i = taken; i < end; ++i) {
    if (auto st = WriteRow(std::move(rows[i])); !st) return st;
  }
  return util::Ok();
}

UpsertCount UploadSession::Finish(util::Status outcome) {
  // Rows held and in flight settle before any other error is reported: one may fail first.
  while (!held_.empty()) {
    // Nothing is left in flight after a failure here but the writer's own, which it keeps.
    if (auto st = WriteHeld(); !st) return {writer_->written(), st};
  }
  if (auto st = writer_->Flush(); !st) return {writer_->written(), st};
  if (!outcome) return {writer_->written(), std::move(outcome)};
  if (auto st = deferred_indexes_.Rebuild(ctx_, *tx_); !st) return {writer_->written(), st};
  // Last before the commit: the version row stays locked only for that moment.
  if (auto st = BumpLayerVersion(ctx_, tx_->conn(), layer_); !st) return {writer_->written(), st};
  return {writer_->written(), tx_->Commit(ctx_)};
}

}  // namespace geodock::store
