#!/bin/sh
# Patroni's post_bootstrap hook: runs once on the first primary with a connection URL as $1.
set -e
psql "$1" -v ON_ERROR_STOP=1 -qc "CREATE DATABASE gis"
psql "$(printf '%s' "$1" | sed 's|/postgres\([?]\|$\)|/gis\1|')" -v ON_ERROR_STOP=1 -qc "CREATE EXTENSION IF NOT EXISTS postgis"
