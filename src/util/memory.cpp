/*
 * Has glibc's malloc_trim release free heap, leaving no padding at the top.
 */
#include "util/memory.hpp"

#include <malloc.h>

namespace geodock::util {

void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace geodock::util
