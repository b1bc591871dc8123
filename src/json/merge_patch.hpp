// JSON Merge Patch (RFC 7396): a patch document applied to a target value. Pure; the store
// applies a PATCH of a feature's properties with it.
#pragma once

#include "json/value.hpp"

namespace geodock::json {

// `target` changed by `patch`: an object patch sets each of its members in the target (made an
// object when it is none), merging objects member by member and removing a member whose patch
// value is null; any other patch value replaces the target whole.
Value MergePatch(Value target, const Value& patch);

}  // namespace geodock::json
