// The source of brenvik-lib-pch, the target that builds the precompiled header the libraries
// share (cmake/brenvik.cmake). It compiles to nothing.
