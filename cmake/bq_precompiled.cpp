// The target that owns the precompiled header the libraries reuse.
