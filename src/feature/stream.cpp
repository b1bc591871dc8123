/*
 * Walks a FeatureCollection as a token stream: ForEachFeature reads the outer object's keys and,
 * on reaching "features", lets StreamFeatures decode each element and pass it straight to the
 * callback. Nothing is buffered, so whatever is checked later, such as a "type" that follows the
 * array, can fail after features have been delivered. On success each helper leaves the reader
 * just past the value it consumed, which the next read depends on.
 */
#include "feature/stream.hpp"

#include <string>
#include <utility>

#include "feature/quote.hpp"

namespace geodock::feature {
namespace {

util::Error Fail(std::string_view message) { return util::Error(std::string(message)); }

// The collection's "type" value: a string, or null for the empty text.
util::Result<std::string> ReadCollectionType(json::Reader& dec) {
  auto kind = dec.PeekValue();
  if (!kind.ok()) return kind.error();
  if (*kind != json::ValueKind::kString && *kind != json::ValueKind::kNull) {
    // The value is skipped before its kind is reported, so that malformed JSON inside it gives the
    // reader's own error instead of this one.
    if (auto s = dec.Skip(); !s.ok()) return s.error();
    return util::Error("collection type must be a string, got " +
                       std::string(json::KindName(*kind)));
  }
  auto token = dec.Next();
  if (!token.ok()) return token.error();
  return std::string(token->text);
}

// The "features" array: every element is decoded, checked and handed to `cb` in turn.
util::Status StreamFeatures(json::Reader& dec, const FeatureCallback& cb) {
  auto open = dec.Next();
  if (!open.ok()) return open.error();
  if (open->kind != json::TokenKind::kBeginArray) return Fail("geojson: expected features array");
  while (dec.More()) {
    auto feature = DecodeFeature(dec);
    if (!feature.ok()) return feature.error();
    // An empty type is let through; only a non-empty text other than "Feature" stops the walk.
    if (!feature->type.empty() && feature->type != "Feature") {
      return Fail("geojson: expected Feature, got " + QuoteText(feature->type));
    }
    if (auto s = cb(std::move(feature).value()); !s.ok()) return s;
  }
  auto close = dec.Next();
  if (!close.ok()) return close.error();
  if (close->kind != json::TokenKind::kEndArray) {
    return Fail("geojson: expected end of features array");
  }
  return util::Ok();
}

}  // namespace

util::Status StreamFeatureCollection(json::ByteSource& r, const FeatureCallback& cb) {
  json::Reader dec(r);
  return ForEachFeature(dec, cb);
}

util::Status ForEachFeature(json::Reader& dec, const FeatureCallback& cb) {
  auto open = dec.Next();
  if (!open.ok()) return open.error();
  if (open->kind != json::TokenKind::kBeginObject) return Fail("geojson: expected object");

  bool saw_type = false;
  bool saw_features = false;
  while (dec.More()) {
    auto key = dec.Next();
    if (!key.ok()) return key.error();
    if (key->kind != json::TokenKind::kString) return Fail("geojson: expected string key");
    if (key->text == "type") {
      auto type = ReadCollectionType(dec);
      if (!type.ok()) return type.error();
      if (*type != "FeatureCollection") {
        return Fail("geojson: expected FeatureCollection, got " + QuoteText(*type));
      }
      saw_type = true;
    } else if (key->text == "features") {
      // Runs each time the key occurs, so a repeated "features" delivers its elements as well.
      if (auto s = StreamFeatures(dec, cb); !s.ok()) return s;
      saw_features = true;
    } else if (auto s = dec.Skip(); !s.ok()) {
      return s;
    }
  }
  auto close = dec.Next();
  if (!close.ok()) return close.error();
  if (close->kind != json::TokenKind::kEndObject) return Fail("geojson: expected end object");
  // Tested only after the closing brace, since keys may come in any order; {"features":[]} gets
  // this far and fails here.
  if (!saw_type) return Fail("geojson: missing type");
  if (!saw_features) return Fail("geojson: missing features");
  return util::Ok();
}

}  // namespace geodock::feature
