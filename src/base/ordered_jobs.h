#pragma once

// Work on many independent items spread over a few threads while everything
// the user sees still happens in the items' order: AWork runs on worker
// threads in any order, AEmit runs on the calling thread once per item in
// index order, as soon as that item and all before it are done. The caller
// keeps each item's result in its own slot (AWork writes slot i, AEmit reads
// it), so the two never share anything else.

#include <cstddef>
#include <functional>
#include <vector>

namespace vrk {

// No earlier item to wait for (see AAfter below).
inline constexpr size_t kNoItem = static_cast<size_t>(-1);

// Runs AWork(i) and AEmit(i) for every i in [0, ACount). With AJobs <= 1 (or
// a single item) both run on the calling thread, one item after the other,
// exactly as a plain loop would. Otherwise AJobs worker threads take items in
// index order, at most AWindow items ahead of the next one emitted, so a slow
// item never lets finished results pile up without bound. An exception from
// AWork passes on from the calling thread at that item's turn, in place of
// its AEmit; an exception from AEmit passes on too. Either way the workers
// are stopped and joined first. AAfter, when not empty, names for each item
// an earlier item whose work must be complete before its own begins (or
// kNoItem): items that touch the same file then see each other's effects as
// they would one after the other.
void RunInOrder(size_t ACount, int AJobs, const std::function<void(size_t)>& AWork,
                const std::function<void(size_t)>& AEmit, const std::vector<size_t>& AAfter = {},
                size_t AWindow = 256);

}  // namespace vrk
