# Measuring one load (sourced by bench/upload after bench/common.sh): wall time, CPU time of the
# service, of the database server and of the client, the service's resident memory, and what
# the database wrote, then the summary of all rounds.

# Resident memory of the service in KiB: VmRSS now, or VmHWM, the peak since the last reset.
rss_kib() {
  awk -v key="$1:" '$1 == key { print $2 }' "/proc/$svc_pid/status"
}

# CPU clock ticks a process has used; with "reaped", also those of its waited-for children.
proc_ticks() {
  local stat f
  { stat=$(<"/proc/$1/stat"); } 2>/dev/null || { echo 0; return; }
  read -r -a f <<<"${stat##*) }"  # f[0] is field 3 of proc(5)
  if [[ "${2:-}" == reaped ]]; then
    echo $((f[11] + f[12] + f[13] + f[14]))
  else
    echo $((f[11] + f[12]))
  fi
}

# CPU clock ticks of the database server: the postmaster, its live backends and the backends
# that have exited (a loader's), which the postmaster has reaped.
db_ticks() {
  local pm total child
  pm=$(head -n 1 "$work/pg/data/postmaster.pid")
  total=$(proc_ticks "$pm" reaped)
  for child in $(ps --ppid "$pm" -o pid=); do
    total=$((total + $(proc_ticks "$child")))
  done
  echo "$total"
}

# CPU seconds of this shell's waited-for children, from the output of `times`.
children_cpu() {
  awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] }
                 printf "%.3f\n", t }' "$1"
}

# The database's own account of the work, as "WAL-LSN TRANSACTIONS ROWS LOG-BYTES POLLS": the WAL
# position, the transactions ended and the rows inserted, updated or deleted in this database so
# far, the size of the server log (which, with log_statement = ddl, names each CREATE INDEX),
# and the readings it took. A session reports its counts when it ends, which may be a moment
# after its client has gone: a reading counts only once no session of psql, of a loader or of
# an earlier service process is left. Each reading's own transaction counts in the next one.
db_counters() {
  local log="$work/pg/server.log" polls reading
  for ((polls = 1; polls <= 30; polls++)); do
    reading=$(bench_sql "SELECT pg_current_wal_lsn(), xact_commit + xact_rollback,
      tup_inserted + tup_updated + tup_deleted,
      (SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend'
        AND pid <> pg_backend_pid() AND (application_name IN ('psql', 'bench-loader')
        OR backend_start < '$svc_since'))
      FROM pg_stat_database WHERE datname = current_database()" | tr '|' ' ')
    if [[ "${reading##* }" == 0 ]]; then break; fi
    sleep 0.1
  done
  echo "${reading% *} $(stat -c %s "$log") $polls"
}

# What the database did between two db_counters readings, as tab-separated WAL bytes,
# transactions, rows written and CREATE INDEX statements; the readings' own transactions are
# left out.
db_work() {
  local before=($1) after=($2) wal
  wal=$(bench_sql "SELECT pg_wal_lsn_diff('${after[0]}', '${before[0]}')")
  printf '%s\t%s\t%s\t%s\n' "${wal%.*}" $((after[1] - before[1] - after[4])) \
    $((after[2] - before[2])) \
    "$(tail -c +$((before[3] + 1)) "$work/pg/server.log" | grep -ciE 'LOG: .*CREATE (UNIQUE )?INDEX')"
}

mib() {
  awk -v b="$1" 'BEGIN { printf "%.1f MiB\n", b / 1048576 }'
}

# Runs one timed load (the command after ROUND and CONTENDER) and appends a row to $results.
measure() {
  local round=$1 contender=$2
  shift 2
  local ticks idle_kib peak_kib after_kib svc0 svc1 db0 db1 t0 t1 counters0 work_done
  ticks=$(getconf CLK_TCK)
  counters0=$(db_counters)
  idle_kib=$(rss_kib VmRSS)
  echo 5 >"/proc/$svc_pid/clear_refs"  # resets VmHWM to the current size
  svc0=$(proc_ticks "$svc_pid")
  db0=$(db_ticks)
  times >"$work/times.before"
  t0=$EPOCHREALTIME
  "$@"
  t1=$EPOCHREALTIME
  times >"$work/times.after"
  peak_kib=$(rss_kib VmHWM)
  after_kib=$(rss_kib VmRSS)
  sleep 0.2  # a loader's backend exits after the loader: let the postmaster reap it
  svc1=$(proc_ticks "$svc_pid")
  db1=$(db_ticks)
  # A backend that stays connected may hold its counts back for many seconds; one that ends
  # reports them. So the service, when it was the loader, is restarted (its next load restarts
  # it anyway) and its backends given a moment to end.
  if [[ "$contender" != ogr-* && "$contender" != floor:* ]]; then bench_restart_service; fi
  sleep 0.3
  work_done=$(db_work "$counters0" "$(db_counters)")
  awk -v r="$round" -v c="$contender" -v t0="$t0" -v t1="$t1" -v hz="$ticks" \
    -v s="$((svc1 - svc0))" -v d="$((db1 - db0))" \
    -v c0="$(children_cpu "$work/times.before")" -v c1="$(children_cpu "$work/times.after")" \
    -v idle="$idle_kib" -v peak="$peak_kib" -v after="$after_kib" \
    -v work="$work_done" \
    'BEGIN { printf "%s\t%s\t%.3f\t%.2f\t%.2f\t%.2f\t%d\t%d\t%d\t%s\n",
             r, c, t1 - t0, s / hz, d / hz, c1 - c0, idle, peak, after, work }' >>"$results"
}

# Prints one line per contender (medians over rounds; memory: the largest rise of the peak over
# the size just before the load, and the largest size right after it), then where each load's
# time went (beside its floor: the same rows by binary COPY, named floor:CONTENDER), and the
# targets. Arguments: the results file, the feature count and the JSON body's size in bytes.
summarise() {
  awk -F '\t' -v n="$2" -v body="$3" "$awk_median"'
    function ratio(c) { return (c in secs) && ("ogr-copy" in secs) ? median(secs[c]) / median(secs["ogr-copy"]) : -1 }
    function to_floor(c, base) { base = c; sub(/@base$/, "", base)
      return (c in secs) && (("floor:" base) in secs) ? median(secs[c]) / median(secs["floor:" base]) : -1 }
    function shown(r) { return r < 0 ? "-" : sprintf("%.2f", r) }
    function mark(ok) { return ok ? "met" : "MISSED" }
    function mb(kib) { return sprintf("%.1f MiB", kib / 1024) }
    NR == 1 { next }
    {
      if (!($2 in secs)) order[++count] = $2
      secs[$2] = secs[$2] " " $3; svc[$2] = svc[$2] " " $4; db[$2] = db[$2] " " $5
      cli[$2] = cli[$2] " " $6
      if (!($2 in rise) || $8 - $7 > rise[$2]) rise[$2] = $8 - $7
      if (!($2 in after) || $9 > after[$2]) after[$2] = $9
      wal[$2] = wal[$2] " " $10; xacts[$2] = xacts[$2] " " $11; rows[$2] = rows[$2] " " $12
      idx[$2] = idx[$2] " " $13
    }
    END {
      printf "%-28s %8s %10s %7s %10s %9s %8s %8s %10s %10s\n", "contender", "median s",
             "features/s", "x floor", "x ogr-copy", "svc CPU s", "db CPU s", "client s", "peak rise",
             "RSS after"
      for (i = 1; i <= count; i++) {
        c = order[i]; if (c ~ /^floor:/) continue
        m = median(secs[c]); geodock = c !~ /^ogr/
        printf "%-28s %8.2f %10.0f %7s %10s %9.2f %8.2f %8.2f %10s %10s\n", c, m, n / m,
               shown(to_floor(c)), shown(ratio(c)), median(svc[c]), median(db[c]), median(cli[c]),
               (geodock ? mb(rise[c]) : "-"), (geodock ? mb(after[c]) : "-")
      }
      print ""
      print "where the time goes (medians per load; floor:X is the floor of X):"
      printf "%-28s %8s %9s %8s %9s %8s %12s %12s\n", "load", "median s", "svc CPU s", "db CPU s",
             "WAL MiB", "xacts", "rows written", "CREATE INDEX"
      for (i = 1; i <= count; i++) {
        c = order[i]
        printf "%-28s %8.2f %9.2f %8.2f %9.1f %8d %12d %12d\n", c, median(secs[c]), median(svc[c]),
               median(db[c]), median(wal[c]) / 1048576, median(xacts[c]), median(rows[c]),
               median(idx[c])
      }
      for (i = 1; i <= count; i++) if ((order[i] "@base") in secs) {
        if (!based++) { print ""; print "against the baseline (median time / baseline median time):" }
        printf "  %-28s %.3f\n", order[i], median(secs[order[i]]) / median(secs[order[i] "@base"])
      }
      print ""
      print "targets:"
      split("json multipart json-reupload multipart-reupload json-large-layer multipart-large-layer", names, " ")
      split("1.7 1.5 1.2 1.2 1.2 1.2", limits, " ")
      for (i = 1; i <= 6; i++) if (to_floor(names[i]) >= 0)
        printf "  %-28s time <= %s x its floor: %.2f x  %s\n", names[i], limits[i],
               to_floor(names[i]), mark(to_floor(names[i]) <= limits[i])
      split("json multipart", names, " ")
      split("0.6 0.5", limits, " ")
      for (i = 1; i <= 2; i++) if (ratio(names[i]) >= 0)
        printf "  %-28s time <= %s x ogr-copy: %.2f x  %s\n", names[i], limits[i],
               ratio(names[i]), mark(ratio(names[i]) <= limits[i])
      split("gpkg fgb shp", names, " ")
      for (i = 1; i <= 3; i++) if ((names[i] in secs) && (("ogr-" names[i]) in secs)) {
        r = median(secs[names[i]]) / median(secs["ogr-" names[i]])
        printf "  %-28s time <= 0.9 x ogr-%s (the same file by COPY): %.2f x  %s\n",
               names[i], names[i], r, names[i] == "gpkg" ? mark(r <= 0.9) : "(reported)"
      }
      if (("json" in rise) && body > 0)
        printf "  %-28s peak rise <= 3 x body (%s): %s  %s\n", "json", mb(3 * body / 1024),
               mb(rise["json"]), mark(rise["json"] <= 3 * body / 1024)
      if ("multipart" in rise)
        printf "  %-28s peak rise <= 100 MiB%s: %s  %s\n", "multipart",
               (n >= 1000000 ? "" : " (set for 1M features)"), mb(rise["multipart"]),
               mark(rise["multipart"] <= 100 * 1024)
    }' "$1"
}
