#include "platform/interrupt_registry.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/interrupt.h"

namespace vrk {
namespace {

// A slot moves free -> busy -> registered -> free under its owner; the
// interrupt handler claims a registered slot (registered -> claimed) before
// it reads the path, and an owner that finds its slot claimed leaves it
// alone, so the handler never reads a path that is being changed.
enum : int { kFree = 0, kBusy = 1, kRegistered = 2, kClaimed = 3 };

struct TSlot {
  std::atomic<int> State{kFree};
  std::filesystem::path::string_type Path;
};

constexpr size_t kSlotsPerBlock = 64;
constexpr size_t kMaxBlocks = 1024;

struct TBlock {
  std::array<TSlot, kSlotsPerBlock> Slots;
};

static_assert(std::atomic<int>::is_always_lock_free, "the interrupt handler needs lock-free slot states");
static_assert(std::atomic<TBlock*>::is_always_lock_free, "the interrupt handler needs lock-free block pointers");

// Blocks are added as needed and live until the program ends; the handler
// walks them through the atomic pointers only.
std::array<std::atomic<TBlock*>, kMaxBlocks> gBlocks{};
std::array<std::unique_ptr<TBlock>, kMaxBlocks> gOwnedBlocks;
std::mutex gGrowMutex;
std::atomic<bool> gInterrupted{false};

TSlot* ClaimFreeSlot() {
  for (size_t b = 0; b < kMaxBlocks; ++b) {
    TBlock* block = gBlocks[b].load(std::memory_order_acquire);
    if (block == nullptr) {
      const std::lock_guard<std::mutex> lock(gGrowMutex);
      block = gBlocks[b].load(std::memory_order_acquire);
      if (block == nullptr) {
        gOwnedBlocks[b] = std::make_unique<TBlock>();
        block = gOwnedBlocks[b].get();
        gBlocks[b].store(block, std::memory_order_release);
      }
    }
    for (TSlot& slot : block->Slots) {
      int expected = kFree;
      if (slot.State.compare_exchange_strong(expected, kBusy, std::memory_order_acquire)) return &slot;
    }
  }
  return nullptr;
}

}  // namespace

namespace interrupt {

bool BeginInterrupt() noexcept { return !gInterrupted.exchange(true); }

void ForEachClaimedPath(void (*AAction)(const TPathChar* APath)) noexcept {
  for (std::atomic<TBlock*>& entry : gBlocks) {
    TBlock* block = entry.load(std::memory_order_acquire);
    if (block == nullptr) return;
    for (TSlot& slot : block->Slots) {
      int expected = kRegistered;
      slot.State.compare_exchange_strong(expected, kClaimed, std::memory_order_acquire);
      if (expected == kRegistered || expected == kClaimed) AAction(slot.Path.c_str());
    }
  }
}

}  // namespace interrupt

TTemporaryPath::TTemporaryPath(const std::filesystem::path& APath) {
  TSlot* slot = ClaimFreeSlot();
  // Without a free slot the path is simply not cleaned after an interrupt.
  if (slot == nullptr) return;
  slot->Path = APath.native();
  slot->State.store(kRegistered, std::memory_order_release);
  FSlot = slot;
}

TTemporaryPath::~TTemporaryPath() { Release(); }

TTemporaryPath::TTemporaryPath(TTemporaryPath&& AOther) noexcept : FSlot(AOther.FSlot) { AOther.FSlot = nullptr; }

TTemporaryPath& TTemporaryPath::operator=(TTemporaryPath&& AOther) noexcept {
  if (this != &AOther) {
    Release();
    FSlot = AOther.FSlot;
    AOther.FSlot = nullptr;
  }
  return *this;
}

void TTemporaryPath::Release() noexcept {
  auto* slot = static_cast<TSlot*>(FSlot);
  FSlot = nullptr;
  if (slot == nullptr) return;
  int expected = kRegistered;
  // A claimed slot belongs to the handler, which ends the program.
  if (!slot->State.compare_exchange_strong(expected, kBusy, std::memory_order_acquire)) return;
  slot->Path.clear();
  slot->State.store(kFree, std::memory_order_release);
}

}  // namespace vrk
