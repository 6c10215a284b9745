#pragma once

// Under the address sanitizer every block carries red zones and freed memory is held back on
// purpose, so the heap's and the kernel's memory figures say nothing about the program there:
// tests check such figures in ordinary builds only.

namespace wendro::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kMemoryFiguresHold = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kMemoryFiguresHold = false;
#else
inline constexpr bool kMemoryFiguresHold = true;
#endif
#else
inline constexpr bool kMemoryFiguresHold = true;
#endif

}  // namespace wendro::testing
