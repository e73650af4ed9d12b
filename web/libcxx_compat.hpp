#pragma once
// The few C++20 library calls of the shared code that the C++ library of Debian 12's emscripten
// (libc++ 13) lacks, in the same form, for the page's module only (the top CMakeLists.txt
// includes this file in every source of the WebAssembly build). Newer libraries have them all,
// and then this file adds nothing.

#if defined(__cplusplus)
#include <version>
#endif
#if defined(__cplusplus) && defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 15000
#include <algorithm>
#include <iterator>
#include <memory>
#include <type_traits>

namespace std {
namespace ranges {

inline constexpr auto any_of = [](auto&& range, auto predicate) {
    return std::any_of(std::begin(range), std::end(range), predicate);
};

inline constexpr auto lower_bound = [](auto&& range, const auto& value) {
    return std::lower_bound(std::begin(range), std::end(range), value);
};

inline constexpr auto transform = [](auto&& range, auto out, auto operation) {
    std::transform(std::begin(range), std::end(range), out, operation);
};

}  // namespace ranges

template <class T>
    requires std::is_unbounded_array_v<T>
std::unique_ptr<T> make_unique_for_overwrite(std::size_t size) {
    return std::unique_ptr<T>(new std::remove_extent_t<T>[size]);
}

}  // namespace std
#endif
