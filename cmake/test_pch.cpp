// The source of brenvik-test-pch, the target that builds the precompiled header every test
// binary uses (cmake/brenvik.cmake). It compiles to nothing.
