// Time and peak memory of the archive patch on realistic archive directory
// files of 1 to 256 MiB, against a plain read of the same file through the
// same file layer (the floor: the patch must read the file whole anyway).
// Prints the figures; judges nothing.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "engine/archive_patch.h"
#include "framework/file.h"
#include "vpk_fixture.h"

namespace fs = std::filesystem;

// Heap accounting: every operator new goes through malloc, so the live total
// follows malloc_usable_size.
namespace {
std::atomic<std::size_t> g_liveBytes{0};
std::atomic<std::size_t> g_peakBytes{0};

void* Allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) return nullptr;
    const std::size_t live = g_liveBytes += malloc_usable_size(p);
    std::size_t peak = g_peakBytes.load();
    while (live > peak && !g_peakBytes.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void Release(void* p) {
    if (!p) return;
    g_liveBytes -= malloc_usable_size(p);
    std::free(p);
}
}  // namespace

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

namespace {

const int kSizesMiB[] = {1, 16, 64, 256};

fs::path FixtureDir() { return fs::temp_directory_path() / "quellis-bench"; }
fs::path FixturePath(int mib) { return FixtureDir() / ("pak01_dir-" + std::to_string(mib) + "MiB.vpk"); }
fs::path WorkPath() { return FixtureDir() / "work.vpk"; }

std::map<int, VpkFixtureStats> g_fixtures;
std::map<int, std::size_t> g_patchPeakHeap;

// Reads the whole file into a fresh buffer, as the patch does. With touch,
// also makes one counting pass over every byte: the least any scan of the
// content costs on top of the read. (On some virtual machines the first
// user-mode touch of freshly read memory costs more than the read itself.)
std::uint64_t PlainRead(const fs::path& path, bool touch = false) {
    CFile file;
    if (!file.Open(path.wstring().c_str(), CFile::modeRead | CFile::shareExclusive)) std::abort();
    const auto size = static_cast<unsigned>(file.GetLength());
    std::unique_ptr<unsigned char[]> content(new unsigned char[size == 0 ? 1 : size]);
    const unsigned got = file.Read(content.get(), size);
    if (touch) benchmark::DoNotOptimize(std::count(content.get(), content.get() + size, 'm'));
    benchmark::DoNotOptimize(content.get());
    file.Close();
    return got;
}

void BM_PlainRead(benchmark::State& state) {
    const int mib = static_cast<int>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(PlainRead(FixturePath(mib)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_fixtures[mib].bytes));
}

void BM_ReadAndOnePass(benchmark::State& state) {
    const int mib = static_cast<int>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(PlainRead(FixturePath(mib), true));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_fixtures[mib].bytes));
}

void BM_PatchArchiveDirectory(benchmark::State& state) {
    const int mib = static_cast<int>(state.range(0));
    std::size_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::copy_file(FixturePath(mib), WorkPath(), fs::copy_options::overwrite_existing);
        PlainRead(WorkPath());  // warm cache, as for the plain read
        const std::size_t before = g_liveBytes.load();
        g_peakBytes = before;
        state.ResumeTiming();

        if (!PatchArchiveDirectory(WorkPath().wstring().c_str())) std::abort();

        state.PauseTiming();
        peak = std::max(peak, g_peakBytes.load() - before);
        state.ResumeTiming();
    }
    g_patchPeakHeap[mib] = peak;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_fixtures[mib].bytes));
}

// Collects the mean time per iteration of every run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) milliseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> milliseconds;
};

}  // namespace

BENCHMARK(BM_PlainRead)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadAndOnePass)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PatchArchiveDirectory)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    fs::create_directories(FixtureDir());
    for (int mib : kSizesMiB) {
        g_fixtures[mib] = WriteVpkFixture(FixturePath(mib).string(), static_cast<std::uint64_t>(mib) << 20);
        const VpkFixtureStats& s = g_fixtures[mib];
        std::printf("fixture %3d MiB: %llu bytes, %llu paths, %llu files, %llu + %llu occurrences\n", mib,
                    static_cast<unsigned long long>(s.bytes), static_cast<unsigned long long>(s.paths),
                    static_cast<unsigned long long>(s.files), static_cast<unsigned long long>(s.heroesMatches),
                    static_cast<unsigned long long>(s.itemsMatches));
    }

    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%8s %9s %12s %10s %11s %16s %11s %14s %13s\n", "size", "read ms", "read+pass ms", "patch ms",
                "patch/read", "patch/read+pass", "patch ns/B", "peak heap MiB", "file + 4 MiB");
    for (int mib : kSizesMiB) {
        const std::string arg = "/" + std::to_string(mib) + "/real_time";
        const double read = reporter.milliseconds["BM_PlainRead" + arg];
        const double pass = reporter.milliseconds["BM_ReadAndOnePass" + arg];
        const double patch = reporter.milliseconds["BM_PatchArchiveDirectory" + arg];
        if (read == 0 || pass == 0 || patch == 0) continue;  // filtered out
        std::printf("%5d MiB %9.2f %12.2f %10.2f %11.3f %16.3f %11.3f %14.2f %13.2f\n", mib, read, pass, patch,
                    patch / read, patch / pass, patch * 1e6 / static_cast<double>(g_fixtures[mib].bytes),
                    g_patchPeakHeap[mib] / 1048576.0, g_fixtures[mib].bytes / 1048576.0 + 4);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("process peak resident set: %.1f MiB (includes the fixtures being written)\n", usage.ru_maxrss / 1024.0);

    fs::remove_all(FixtureDir());
    benchmark::Shutdown();
    return 0;
}
