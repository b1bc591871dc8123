#!/usr/bin/awk -f
# Reads `perf script -F ip,sym,dso` output (one call chain per sample, leaf first, blank line
# between samples) and prints the share of samples per area of the service, largest first, one
# "percent<TAB>area" line each. A sample belongs to the area of the frame nearest to the leaf that names one,
# so allocation, copying and system calls count toward the code that asked for them.

function area(sym, dso) {
  if (dso ~ /libpq\.so/) return "libpq (protocol, socket writes and reads)"
  if (sym ~ /^geodock::pg::/) return "pg layer (pipeline, waiting for results)"
  if (sym ~ /^geodock::lib::(Sha1|resolveRowID)/) return "row identity (canonical JSON, SHA-1)"
  if (sym ~ /^geodock::lib::(buildUpsertArgs|encodeValueForType|ParamText|ToParams|StatementSRID|buildUpsertSQL)/ ||
      sym ~ /^geodock::pg::ParamPointers/)
    return "statement text and argument encoding"
  if (sym ~ /^geodock::lib::(propsToMap|normalizePropsMap|inferPgType|mergeType|mergePropTypes|NormalizeColName|ValidColName|ParseInt64|ParseDouble|SortedKeys|TypesWouldChange)/)
    return "property maps and typing"
  if (sym ~ /^geodock::json::(Reader|StringSource)/ ||
      sym ~ /^geodock::lib::(DecodeFeature|DecodeUpsertFCRequest|ForEachFeature|StreamFeatureCollection|MemberNameMatches)/)
    return "JSON decoding (body, features)"
  if (sym ~ /^geodock::lib::/) return "upload driver (other)"
  if (sym ~ /^(geodock::(http|handler)::|boost::)/) return "HTTP server and handler (body, threads)"
  return ""
}

function finish() {
  if (!in_sample) return
  samples++
  counts[found == "" ? (kernel ? "kernel, no service frame" : "other") : found]++
  in_sample = 0; found = ""; kernel = 0
}

/^[ \t]*$/ { finish(); next }
{
  in_sample = 1
  if (found != "") next
  line = $0
  sub(/^[ \t]*[0-9a-f]+ /, "", line)             # the address
  dso = line; sub(/^.* \(/, "", dso); sub(/\)$/, "", dso)
  sym = line; sub(/ \([^()]*\)$/, "", sym); sub(/\+0x[0-9a-f]+$/, "", sym)
  if (dso ~ /kernel/) kernel = 1
  found = area(sym, dso)
}
END {
  finish()
  for (a in counts) names[++n] = a
  for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)  # largest first
    if (counts[names[j]] > counts[names[i]]) { t = names[i]; names[i] = names[j]; names[j] = t }
  for (i = 1; i <= n; i++) printf "%5.1f%%\t%s\n", 100 * counts[names[i]] / samples, names[i]
  printf "(%d samples)\n", samples
}
