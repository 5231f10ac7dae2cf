# Cycle profile: per tile, the intervals in which it ran the steps of a
# compiled program, as cycle counter values. Written by the profiling tool,
# only read here. Ordinals reproduce the stored layout; do not reorder.
@0xdd137bfc6ef62535;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("profile_capnp");

enum StepKind {
  exchange @0;
  compute @1;
  synchronization @2;
  idle @3;
}

struct MetadataEntry {
  name @0 :Text;
  value @1 :Text;
}

# 2 data words, 3 pointers.
struct ProfileStep {
  localIndex @0 :UInt32;
  phase @1 :UInt32;
  epoch @2 :UInt32;
  operation @3 :Text;
  kind @4 :StepKind;
  kernel @5 :Text;
  metadata @6 :List(MetadataEntry);
}

struct CycleSample {
  step @0 :ProfileStep;
  startCycle @1 :UInt32;
  endCycle @2 :UInt32;
}

struct TileProfile {
  physicalTile @0 :UInt32;
  samples @1 :List(CycleSample);
}

# The root. Versions 1 to 3 share this layout; data bits 32..63 are unused.
struct Profile {
  schemaVersion @0 :UInt32;
  clockHz @1 :UInt64;
  tiles @2 :List(TileProfile);
}
