// One visitor out of several lambdas, for std::visit over a variant.
#pragma once

namespace bq {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace bq
