#pragma once
// One visitor of several lambdas, for the window's tagged unions.

namespace brenvik::modmanager {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace brenvik::modmanager
