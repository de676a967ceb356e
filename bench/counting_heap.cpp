// Replaces the global operator new and delete. Every block carries its size
// in a header in front of it; malloc and free do the rest.
#include "counting_heap.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

// Padding the header to the strictest ordinary alignment, instead of just the size of a size_t,
// keeps block + kHeader as well aligned as malloc's own result.
constexpr std::size_t kHeader = alignof(std::max_align_t);
std::size_t g_liveBytes = 0;
std::size_t g_peakBytes = 0;

void* Allocate(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(kHeader + size));
    if (!block) return nullptr;
    *reinterpret_cast<std::size_t*>(block) = size;
    // Only the requested bytes count, not the header. After blocks of 100 and 50 both figures are
    // 150; freeing the 100 leaves 50 live and the peak still at 150.
    g_liveBytes += size;
    g_peakBytes = std::max(g_peakBytes, g_liveBytes);
    return block + kHeader;
}

void Release(void* p) {
    if (!p) return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    g_liveBytes -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}

}  // namespace

std::size_t LiveHeapBytes() { return g_liveBytes; }
std::size_t PeakHeapBytes() { return g_peakBytes; }
// The peak restarts from what is live, not from zero, so a caller must subtract the
// LiveHeapBytes() it read beforehand to get the cost of its own work.
void ResetHeapPeak() { g_peakBytes = g_liveBytes; }

void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
