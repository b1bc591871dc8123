// Giving freed heap memory back to the system. The C library keeps memory that a large request
// freed in its arenas (one per thread that allocated), so an idle service would otherwise stay
// at the size of its largest request.
#pragma once

namespace geodock::util {

// Releases the free memory of every allocator arena, at their tops and inside them, to the
// system. Takes each arena's lock in turn: costs milliseconds on a large heap, so it is meant
// for after large requests, not after every one.
void ReturnFreedMemory();

}  // namespace geodock::util
