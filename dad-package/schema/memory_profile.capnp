# Memory profile: per tile, the regions of tile memory a compiled program
# uses and the phases in which they are live. Only read here. Ordinals
# reproduce the stored layout; do not reorder.
@0xe48b32dc71b79c5b;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("memory_profile_capnp");

# 5 data words, 2 pointers.
struct MemoryRegion {
  address @0 :UInt32;
  size @1 :UInt32;
  category @2 :Text;
  name @3 :Text;
  hasTensor @4 :Bool;
  # Meaningful only when hasTensor is set.
  tensor @5 :UInt64;
  liveFrom @6 :UInt64;
  # The largest value means open-ended.
  liveUntil @7 :UInt64;
}

struct TileMemory {
  logicalTile @0 :UInt32;
  physicalTile @1 :UInt32;
  regions @2 :List(MemoryRegion);
}

# The root; only schema version 1 exists.
struct MemoryProfile {
  schemaVersion @0 :UInt32;
  memoryBase @1 :UInt32;
  memorySize @2 :UInt32;
  tiles @3 :List(TileMemory);
}
