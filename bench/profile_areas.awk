#!/usr/bin/awk -f
# Reads `perf script -F tid,ip,sym,dso` output (per sample a line with the thread id, then its
# call chain, leaf first, one frame a line after a tab) and prints the share of samples per area of the service, largest first, one
# "percent<TAB>area" line each. A sample belongs to the area of the frame nearest to the leaf that names one,
# so allocation, copying and system calls count toward the code that asked for them. Then the
# share of samples on the handler threads and on the network I/O threads, each thread's role
# told by the samples whose chain reaches down to its loop.

function area(sym, dso) {
  if (dso ~ /libpq\.so/) return "libpq (protocol, socket writes and reads)"
  if (sym ~ /^geodock::pg::/) return "pg layer (pipeline, waiting for results)"
  if (sym ~ /^geodock::feature::(Sha1|resolveRowID|NamedPropertyRowID)/) return "row identity (canonical JSON, SHA-1)"
  if (sym ~ /^geodock::(sql|store)::(buildUpsertArgs|encodeValueForType|ParamText|RowParams|buildUpsertSQL|buildUpsertRowsSQL|UploadStatement::(RowsSQL|Args|Rebuild))/ ||
      sym ~ /^geodock::store::\(anonymous namespace\)::ToParams/ || sym ~ /^geodock::pg::ParamPointers/)
    return "statement text and argument encoding"
  if (sym ~ /^geodock::(feature|store)::(propsToMap|normalizePropsMap|inferPgType|InferNumberType|mergeType|MergePropTypes|PropTypesWouldChange|NormalizeColName|IsColNameAsIs|ValidColName|PropertyColName|IsPropertyColNameAsIs|ParseInt64|ParseDouble|PropertyTyper|UploadStatement::(Merge|WouldChange))/)
    return "property maps and typing"
  if (sym ~ /^geodock::json::(Reader|StringSource)/ ||
      sym ~ /^geodock::feature::(DecodeFeature|DecodeUpsertFCRequest|ForEachFeature|StreamFeatureCollection|MemberNameMatches)/)
    return "JSON decoding (body, features)"
  if (sym ~ /^geodock::(feature|sql|store)::/) return "upload driver (other)"
  if (sym ~ /^(geodock::http::|boost::)/) return "HTTP server (reading the body, thread hand-offs)"
  if (sym ~ /^geodock::handler::/) return "handler (body buffer, freeing the collection)"
  return ""
}

function finish() {
  if (!in_sample) return
  samples++
  counts[found == "" ? (kernel ? "kernel, no service frame" : "other") : found]++
  per_thread[tid]++
  if (role != "") role_of[tid] = role
  in_sample = 0; found = ""; kernel = 0; role = ""
}

/^[ \t]*$/ { finish(); next }
/^[^\t]/ { finish(); in_sample = 1; tid = $1; next }
{
  if ($0 ~ /geodock::http::WorkerPool::WorkerLoop/) role = "handler threads"
  else if ($0 ~ /boost::asio::io_context::run/ && role == "") role = "network I/O threads"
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
  for (t in per_thread) threads[t in role_of ? role_of[t] : "threads of unknown role"] += per_thread[t]
  for (t in threads) printf "%5.1f%%\ton %s\n", 100 * threads[t] / samples, t
}
