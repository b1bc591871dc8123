/*
 * Keeps one counter per SQLSTATE class in a flat 36 by 36 table, indexed by the class's two
 * characters read as base-36 digits. Counting and reading may overlap, so a pass over the table is
 * not a snapshot of one moment.
 */
#include "pg/error_counts.hpp"

namespace geodock::pg {
namespace {

// The place of an SQLSTATE character among 0-9A-Z, or -1.
int DigitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return 10 + (c - 'A');
  return -1;
}

char CharOf(int digit) { return digit < 10 ? static_cast<char>('0' + digit) : 'A' + (digit - 10); }

}  // namespace

void ErrorCounts::Count(std::string_view code) {
  if (code.size() < 2) return;
  int hi = DigitOf(code[0]);
  int lo = DigitOf(code[1]);
  if (hi < 0 || lo < 0) return;
  // Class "23" lands at 2 * 36 + 3 = 75.
  counts_[hi * kDigits + lo].fetch_add(1, std::memory_order_relaxed);
}

void ErrorCounts::ForEach(
    const std::function<void(std::string_view sqlstate_class, uint64_t n)>& fn) const {
  for (int i = 0; i < kDigits * kDigits; ++i) {
    uint64_t n = counts_[i].load(std::memory_order_relaxed);
    if (n == 0) continue;
    // The text has no terminating zero and lives only for this round, so `fn` must copy it to keep
    // it.
    const char text[2] = {CharOf(i / kDigits), CharOf(i % kDigits)};
    fn(std::string_view(text, 2), n);
  }
}

}  // namespace geodock::pg
