#include "feature/feature.hpp"

#include <utility>

namespace geodock::feature {
namespace {

// One decode of a body or of a feature element. A kind mismatch is remembered and reported
// only after the whole value has been read, so that a later syntax error takes precedence.
class Decoding {
 public:
  explicit Decoding(json::Reader& reader) : reader_(reader) {}

  json::Reader& reader() { return reader_; }

  // Skips the value of the wrong kind `got` and remembers the first such mismatch.
  util::Status Mismatch(std::string_view what, std::string_view want, json::ValueKind got) {
    if (auto s = reader_.Skip(); !s.ok()) return s;
    if (!mismatch_) {
      std::string message(what);
      message += " must be ";
      message += want;
      message += ", got ";
      message += json::KindName(got);
      mismatch_ = util::Error(std::move(message));
    }
    return util::Ok();
  }

  util::Status Finish() const {
    if (mismatch_) return *mismatch_;
    return util::Ok();
  }

 private:
  json::Reader& reader_;
  std::optional<util::Error> mismatch_;
};

// Reads the members of the object that comes next; `member` gets each key (valid until it
// reads) and must read that member's value.
template <class MemberFn>
util::Status ReadObject(json::Reader& reader, MemberFn&& member) {
  if (auto open = reader.Next(); !open.ok()) return open.error();
  json::Reader::ValueScope scope(reader);
  while (reader.More()) {
    auto key = reader.Next();
    if (!key.ok()) return key.error();
    if (auto s = member(key->text); !s.ok()) return s;
  }
  if (auto close = reader.Next(); !close.ok()) return close.error();
  return util::Ok();
}

// A string member; null leaves `out` empty.
util::Status ReadText(Decoding& d, std::string& out, std::string_view what) {
  auto kind = d.reader().PeekValue();
  if (!kind.ok()) return kind.error();
  if (*kind != json::ValueKind::kString && *kind != json::ValueKind::kNull) {
    return d.Mismatch(what, "a string", *kind);
  }
  auto token = d.reader().Next();
  if (!token.ok()) return token.error();
  out.assign(token->text);  // empty for null
  return util::Ok();
}

util::Status ReadRaw(json::Reader& reader, std::string& out) {
  auto raw = reader.Raw();
  if (!raw.ok()) return raw.error();
  out = std::move(raw).value();
  return util::Ok();
}

util::Status ReadRaw(json::Reader& reader, std::string_view& out) {
  auto raw = reader.RawView();
  if (!raw.ok()) return raw.error();
  out = *raw;
  return util::Ok();
}

// How each kind of feature record keeps its "id" and "type": a Feature decodes them, a
// FeatureView keeps the id's text and only checks the type.
util::Status ReadID(json::Reader& reader, Feature& out) {
  auto id = reader.Decode();
  if (!id.ok()) return id.error();
  if (id->is_null()) {
    out.id.reset();
  } else {
    out.id = std::move(id).value();
  }
  return util::Ok();
}
util::Status ReadID(json::Reader& reader, FeatureView& out) { return ReadRaw(reader, out.id); }
util::Status ReadType(Decoding& d, Feature& out) { return ReadText(d, out.type, "feature type"); }
util::Status ReadType(Decoding& d, FeatureView&) {
  std::string type;
  return ReadText(d, type, "feature type");
}

template <class F>
util::Status ReadFeature(Decoding& d, F& out) {
  json::Reader& reader = d.reader();
  auto kind = reader.PeekValue();
  if (!kind.ok()) return kind.error();
  out = F{};
  if (*kind == json::ValueKind::kNull) return reader.Skip();
  if (*kind != json::ValueKind::kObject) return d.Mismatch("feature", "an object", *kind);
  return ReadObject(reader, [&](std::string_view key) -> util::Status {
    if (MemberNameMatches(key, "id")) return ReadID(reader, out);
    if (MemberNameMatches(key, "type")) return ReadType(d, out);
    if (MemberNameMatches(key, "geometry")) return ReadRaw(reader, out.geometry);
    if (MemberNameMatches(key, "properties")) return ReadRaw(reader, out.properties);
    return reader.Skip();
  });
}

template <class Features>
util::Status ReadFeatures(Decoding& d, Features& out) {
  json::Reader& reader = d.reader();
  auto kind = reader.PeekValue();
  if (!kind.ok()) return kind.error();
  out.clear();
  if (*kind == json::ValueKind::kNull) return reader.Skip();
  if (*kind != json::ValueKind::kArray) return d.Mismatch("features", "an array", *kind);
  if (auto open = reader.Next(); !open.ok()) return open.error();
  json::Reader::ValueScope scope(reader);
  while (reader.More()) {
    if (auto s = ReadFeature(d, out.emplace_back()); !s.ok()) return s;
  }
  if (auto close = reader.Next(); !close.ok()) return close.error();
  return util::Ok();
}

template <class Collection>
util::Status ReadCollection(Decoding& d, Collection& out) {
  json::Reader& reader = d.reader();
  auto kind = reader.PeekValue();
  if (!kind.ok()) return kind.error();
  out = Collection{};
  if (*kind == json::ValueKind::kNull) return reader.Skip();
  if (*kind != json::ValueKind::kObject) return d.Mismatch("geojson", "an object", *kind);
  return ReadObject(reader, [&](std::string_view key) -> util::Status {
    if (MemberNameMatches(key, "type")) return ReadText(d, out.type, "collection type");
    if (MemberNameMatches(key, "features")) return ReadFeatures(d, out.features);
    return reader.Skip();
  });
}

// Decodes one body value with `read` and reports a kind mismatch after the value is complete.
template <class T, class ReadFn>
util::Result<T> DecodeBody(std::string_view body, ReadFn&& read) {
  json::Reader reader(body);
  Decoding d(reader);
  T out{};
  if (auto s = read(d, out); !s.ok()) return s.error();
  if (auto s = d.Finish(); !s.ok()) return s.error();
  return out;
}

// Case folds of the characters in member names; beyond ASCII only U+017F (long s) and
// U+212A (Kelvin sign) fold onto ASCII letters.
size_t MatchFoldedChar(std::string_view key, size_t i, char lower) {
  auto c = static_cast<unsigned char>(key[i]);
  if (c < 0x80) {
    char folded = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    return folded == lower ? 1 : 0;
  }
  if (lower == 's' && key.substr(i, 2) == "\xC5\xBF") return 2;
  if (lower == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") return 3;
  return 0;
}

}  // namespace

bool MemberNameMatches(std::string_view key, std::string_view name) {
  if (key == name) return true;
  size_t i = 0;
  for (char lower : name) {
    if (i >= key.size()) return false;
    size_t n = MatchFoldedChar(key, i, lower);
    if (n == 0) return false;
    i += n;
  }
  return i == key.size();
}

util::Result<Feature> DecodeFeature(json::Reader& reader) {
  Decoding d(reader);
  Feature out;
  if (auto s = ReadFeature(d, out); !s.ok()) return s.error();
  if (auto s = d.Finish(); !s.ok()) return s.error();
  return out;
}

namespace {

// The members of a collection upload's body, into either kind of request.
template <class Request>
util::Result<Request> DecodeUpsertRequest(std::string_view body) {
  return DecodeBody<Request>(body, [](Decoding& d, Request& out) {
    json::Reader& reader = d.reader();
    auto kind = reader.PeekValue();
    if (!kind.ok()) return util::Status(kind.error());
    if (*kind == json::ValueKind::kNull) return reader.Skip();
    if (*kind != json::ValueKind::kObject) return d.Mismatch("request body", "an object", *kind);
    return ReadObject(reader, [&](std::string_view key) -> util::Status {
      if (MemberNameMatches(key, "idfield")) return ReadText(d, out.id_field, "idField");
      if (MemberNameMatches(key, "geojson")) return ReadCollection(d, out.geojson);
      return reader.Skip();
    });
  });
}

}  // namespace

util::Result<UpsertFCRequest> DecodeUpsertFCRequest(std::string_view body) {
  return DecodeUpsertRequest<UpsertFCRequest>(body);
}

util::Result<UpsertFCRequestView> DecodeUpsertFCRequestView(std::string_view body) {
  return DecodeUpsertRequest<UpsertFCRequestView>(body);
}

std::optional<json::Value> DecodeFeatureID(const FeatureView& f) {
  if (f.id.empty()) return std::nullopt;
  json::Reader reader(f.id);
  auto id = reader.Decode();  // checked in full when the body was decoded
  if (!id.ok() || id->is_null()) return std::nullopt;
  return std::move(id).value();
}

util::Result<FeatureCollectionView> DecodeGeoJSONBodyView(std::string_view body) {
  // The members of either kind; which of them count follows from "type" once all are read.
  struct Either {
    std::string type;
    std::deque<FeatureView> features;
    FeatureView feature;
  };
  auto either = DecodeBody<Either>(body, [](Decoding& d, Either& out) {
    json::Reader& reader = d.reader();
    auto kind = reader.PeekValue();
    if (!kind.ok()) return util::Status(kind.error());
    if (*kind != json::ValueKind::kObject) return d.Mismatch("body", "an object", *kind);
    return ReadObject(reader, [&](std::string_view key) -> util::Status {
      if (MemberNameMatches(key, "type")) return ReadText(d, out.type, "type");
      if (MemberNameMatches(key, "features")) return ReadFeatures(d, out.features);
      if (MemberNameMatches(key, "id")) return ReadID(reader, out.feature);
      if (MemberNameMatches(key, "geometry")) return ReadRaw(reader, out.feature.geometry);
      if (MemberNameMatches(key, "properties")) return ReadRaw(reader, out.feature.properties);
      return reader.Skip();
    });
  });
  if (!either.ok()) return either.error();
  FeatureCollectionView fc;
  fc.type = "FeatureCollection";
  if (either->type == "Feature") {
    fc.features.push_back(either->feature);
  } else if (either->type == "FeatureCollection") {
    fc.features = std::move(either->features);
  } else {
    return util::Error("type must be Feature or FeatureCollection");
  }
  return fc;
}

util::Result<Feature> DecodeFeatureBody(std::string_view body) {
  return DecodeBody<Feature>(body, [](Decoding& d, Feature& out) { return ReadFeature(d, out); });
}

}  // namespace geodock::feature
