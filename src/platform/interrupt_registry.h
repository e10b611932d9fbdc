#pragma once

// The registry behind TTemporaryPath, shared by the interrupt handlers of
// both platforms. Only the handlers (interrupt_<platform>.cpp) include it.

#include <filesystem>

namespace vrk::interrupt {

using TPathChar = std::filesystem::path::value_type;

// True for the first caller only: the interrupt that ends the program.
bool BeginInterrupt() noexcept;

// Runs AAction on the path of every registered temporary path, claiming each
// one so that its owner no longer changes it. Lock-free and allocation-free,
// so a signal handler may call it.
void ForEachClaimedPath(void (*AAction)(const TPathChar* APath)) noexcept;

}  // namespace vrk::interrupt
