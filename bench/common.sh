# Shared by the benchmark scripts (sourced, not run): building the release service, the test
# data, a throwaway PostGIS cluster, the service itself, the uploads and loads they time, and
# cleanup of every process and cluster on any exit. The caller sets `root` and cds there.

build_dir="$root/build/bench"
data_dir="$build_dir/data"
results_dir="$build_dir/results"
work=""          # per-run scratch directory: cluster, service logs, replies
svc_pid=""       # the service under test
svc_url=""       # http://127.0.0.1:PORT
pg_url=""        # postgres://USER@127.0.0.1:PORT/gis
extra_pids=()    # helpers to stop first (profilers)
bench_rev=""     # a commit to measure instead of the work tree (--rev)
svc_bin=""       # the service and generator binaries that bench_build made
gen_bin=""
baseline_rev=""  # a commit whose service is timed beside the measured one (--baseline)
base_bin=""      # its service binary
run_bin=""       # the service binary that bench_start_service runs: svc_bin or base_bin
svc_env=()       # NAME=VALUE settings the service alone runs with (allocator options)
svc_since=""     # when the running service was started, as the database's sessions record it
pg_flags=()      # how scripts/pg starts the cluster: PostgreSQL's default durability unless --fast

# Takes an option every script accepts; returns 1 for any other. `--fast` turns fsync off for a
# quicker throwaway run: users run with it on, so figures without it are the ones to report.
bench_common_option() {
  case "$1" in
    --fast) pg_flags=(--fast) ;;
    *) return 1 ;;
  esac
}

# How the cluster was started, for every printed summary: "durable" or "fsync off".
bench_durability() {
  if ((${#pg_flags[@]})); then echo "fsync off"; else echo "durable"; fi
}

# The median of a space-separated list, for the summaries' awk programs (prepended to them).
awk_median='
  function median(list,    v, k, i, j, t) {
    k = split(list, v, " ")
    for (i = 2; i <= k; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) {
      t = v[j]; v[j] = v[j - 1]; v[j - 1] = t
    }
    return k % 2 ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2
  }'

bench_cleanup() {
  trap - INT TERM EXIT
  local pid
  for pid in "${extra_pids[@]}"; do
    kill -INT "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [[ -n "$svc_pid" ]]; then
    kill "$svc_pid" 2>/dev/null || true
    wait "$svc_pid" 2>/dev/null || true
  fi
  if [[ -n "$work" ]]; then
    "$root/scripts/pg" stop "$work/pg" || true
    rm -rf "$work"
  fi
}
trap bench_cleanup EXIT
trap 'exit 130' INT TERM

# Builds the release service and the generator from the commit REV, exported apart so that
# edits in progress stay out, or from the work tree when REV is empty; sets built_dir.
bench_build_tree() {
  local rev=$1 src="$root" bin="$build_dir"
  if [[ -n "$rev" ]]; then
    src="$build_dir/rev-$rev/source"
    bin="$build_dir/rev-$rev/build"
    if [[ ! -f "$src/CMakeLists.txt" ]]; then
      mkdir -p "$src"
      git -C "$root" archive "$rev" | tar -x -C "$src"
    fi
    # The console's map library comes from npm, not from the repository: the work tree's serves.
    if [[ -d "$src/console" && ! -e "$src/console/node_modules" ]]; then
      ln -s "$root/console/node_modules" "$src/console/node_modules"
    fi
    # So do GDAL's headers where scripts/setup unpacked them (cmake/gdal.cmake looks there).
    if [[ -d "$root/.cache" && ! -e "$src/.cache" ]]; then
      ln -s "$root/.cache" "$src/.cache"
    fi
  fi
  cmake -S "$src" -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=Release -DGEODOCK_TESTS=OFF \
    -DGEODOCK_BENCH=ON >/dev/null
  # Two jobs at most: the machine is shared.
  cmake --build "$bin" -j2 --target geodock generate_features >/dev/null
  built_dir=$bin
}

# Installs what is missing and builds the measured service (the work tree, or bench_rev) and,
# with baseline_rev set, the baseline's service too. A service binary given already (svc_bin,
# base_bin: --bin, --baseline-bin) is not built; the generator then comes from the build folder
# beside svc_bin. Arguments go to bench/setup.
bench_build() {
  scripts/setup
  bench/setup "$@"
  if [[ -n "$svc_bin" ]]; then
    gen_bin="${svc_bin%/src/geodock}/bench/generate_features"
  else
    if [[ -n "$bench_rev" ]]; then bench_rev=$(git -C "$root" rev-parse --short "$bench_rev^{commit}"); fi
    bench_build_tree "$bench_rev"
    svc_bin="$built_dir/src/geodock"
    gen_bin="$built_dir/bench/generate_features"
  fi
  run_bin=$svc_bin
  if [[ -n "$baseline_rev" && -z "$base_bin" ]]; then
    baseline_rev=$(git -C "$root" rev-parse --short "$baseline_rev^{commit}")
    bench_build_tree "$baseline_rev"
    base_bin="$built_dir/src/geodock"
  fi
}

# The measured source: the commit, or the work tree's revision (marked -dirty when edited).
bench_source() {
  if [[ -n "$bench_rev" ]]; then echo "$bench_rev"; else
    git -C "$root" describe --always --dirty 2>/dev/null || echo unknown; fi
}

# Prints the path of the collection of N features from SEED, generating it on first use; SET is
# "mixed" (the default: nested and mixed properties) or "wide" (thirty flat properties).
bench_data() {
  local n=$1 seed=$2 set=${3:-mixed} file="$data_dir/features-$1-$2.geojson" wide=()
  if [[ "$set" == wide ]]; then file="$data_dir/wide-$1-$2.geojson" wide=(--wide); fi
  if [[ ! -s "$file" ]]; then
    mkdir -p "$data_dir"
    "$gen_bin" --features "$n" --seed "$seed" "${wide[@]}" --output "$file.part"
    mv "$file.part" "$file"
  fi
  echo "$file"
}

free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 30000))
    if ! ss -ltnH "sport = :$port" 2>/dev/null | grep -q .; then echo "$port"; return; fi
  done
  echo "bench: no free port found" >&2
  return 1
}

bench_sql() {
  PGOPTIONS='-c client_min_messages=warning' psql "$pg_url" -v ON_ERROR_STOP=1 -qtAX -c "$1"
}

# Starts a fresh cluster and the service against it.
bench_start() {
  mkdir -p "$build_dir"
  work=$(mktemp -d "$build_dir/run.XXXXXX")
  chmod 755 "$work"  # the cluster may run as another user
  pg_url=$("$root/scripts/pg" start "$work/pg" "${pg_flags[@]}")
  # Autovacuum waking up after one load would eat into the next one's time on two cores.
  bench_sql "ALTER SYSTEM SET autovacuum = off" >/dev/null
  bench_sql "SELECT pg_reload_conf()" >/dev/null
  bench_start_service
}

# Starts the service on a free loopback port and waits until /healthz answers. A port taken
# between the check and the bind ends the service at once: then it tries another.
bench_start_service() {
  local port
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    svc_url="http://127.0.0.1:$port"
    svc_since=$(date -u '+%Y-%m-%d %H:%M:%S.%N+00')
    env "${svc_env[@]}" HTTP_ADDR="127.0.0.1:$port" DATABASE_URL="$pg_url" "$run_bin" \
      >>"$work/service.out" 2>>"$work/service.err" &
    svc_pid=$!
    for _ in $(seq 1 300); do
      if curl -fsS -o /dev/null "$svc_url/healthz" 2>/dev/null; then return 0; fi
      kill -0 "$svc_pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$svc_pid" 2>/dev/null; then break; fi  # up but not answering: give up
    wait "$svc_pid" 2>/dev/null || true
    svc_pid=""
  done
  echo "bench: the service did not come up; its log:" >&2
  cat "$work/service.err" >&2
  return 1
}

# A new service process, so that one load's memory figures start from a fresh idle size.
bench_restart_service() {
  kill "$svc_pid"
  wait "$svc_pid" 2>/dev/null || true
  svc_pid=""
  bench_start_service
}

# An empty slate for one load: no table, nothing dirty left over from the previous one.
bench_reset_table() {
  bench_sql "DROP TABLE IF EXISTS \"$1\"" >/dev/null
  bench_sql "CHECKPOINT" >/dev/null
}

# Fails unless TABLE holds exactly N rows.
bench_check_rows() {
  local table=$1 want=$2 got
  got=$(bench_sql "SELECT count(*) FROM \"$table\"")
  if [[ "$got" != "$want" ]]; then
    echo "bench: $table holds $got rows, expected $want" >&2
    return 1
  fi
}

# Fails unless the last reply was 200 with "upserted" set to N.
check_reply() {
  local status=$1 want=$2
  if [[ "$status" != 200 ]] || ! grep -q "\"upserted\":$want[,}]" "$work/reply"; then
    echo "bench: upload answered $status: $(head -c 300 "$work/reply")" >&2
    return 1
  fi
}

# POSTs BODY (a JSON request body) to LAYER and expects N features upserted.
upload_json() {
  local layer=$1 body=$2 n=$3 status
  status=$(curl -sS --max-time 1800 -o "$work/reply" -w '%{http_code}' -X POST \
    -H 'Content-Type: application/json' --data-binary "@$body" "$svc_url/layers/$layer/features")
  check_reply "$status" "$n"
}

# Sends FILE as the "file" part of a multipart form (plus idField when ID_FIELD is set).
upload_multipart() {
  local layer=$1 file=$2 n=$3 id_field=${4:-} status
  local form=(-F "file=@$file;type=application/geo+json")
  if [[ -n "$id_field" ]]; then form+=(-F "idField=$id_field"); fi
  status=$(curl -sS --max-time 1800 -o "$work/reply" -w '%{http_code}' "${form[@]}" \
    "$svc_url/layers/$layer/features")
  check_reply "$status" "$n"
}

# Sends BODY or FILE the way an upload would, but so that the service rejects it only after
# reading it whole (and, for JSON, decoding it): the time of receiving alone, without database
# work. BODY must hold a collection whose type is misspelt; FILE goes under a part name other
# than "file".
receive_json() {
  local status
  status=$(curl -sS --max-time 1800 -o "$work/reply" -w '%{http_code}' -X POST \
    -H 'Content-Type: application/json' --data-binary "@$2" "$svc_url/layers/$1/features")
  check_rejected "$status" "geojson.type must be FeatureCollection"
}
receive_multipart() {
  local status
  status=$(curl -sS --max-time 1800 -o "$work/reply" -w '%{http_code}' \
    -F "other=@$2;type=application/geo+json" "$svc_url/layers/$1/features")
  check_rejected "$status" "missing file field (name: file)"
}
check_rejected() {
  if [[ "$1" != 400 ]] || ! grep -qF "\"error\":\"$2\"" "$work/reply"; then
    echo "bench: expected 400 \"$2\", got $1: $(head -c 300 "$work/reply")" >&2
    return 1
  fi
}

# Loads FILE into a new TABLE with ogr2ogr, by COPY (its default for new tables) or, with
# "insert", by one INSERT per feature.
load_ogr() {
  local table=$1 file=$2 how=$3 pg_port pg_user
  pg_port=$(cat "$work/pg/port")
  pg_user=${pg_url#postgres://}
  pg_user=${pg_user%%@*}
  local config=()
  if [[ "$how" == insert ]]; then config=(--config PG_USE_COPY NO); fi
  PGAPPNAME=bench-loader timeout 1800 ogr2ogr "${config[@]}" -f PostgreSQL \
    "PG:host=127.0.0.1 port=$pg_port dbname=gis user=$pg_user" "$file" \
    -nln "$table" -lco GEOMETRY_NAME=geom -lco SPATIAL_INDEX=GIST
}
