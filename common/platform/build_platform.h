// SPDX-License-Identifier: Apache-2.0
// The platform this build is for: the one compile-time switch the run-time branches rest on.
#pragma once

namespace velk {

#ifdef _WIN32
inline constexpr bool IS_WINDOWS = true;
#else
inline constexpr bool IS_WINDOWS = false;
#endif

// Which platform branch a component takes; tests construct components with either.
enum class Platform { Linux, Windows };
inline constexpr Platform BUILD_PLATFORM = IS_WINDOWS ? Platform::Windows : Platform::Linux;

}  // namespace velk
