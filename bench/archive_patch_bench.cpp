// Time and peak memory of the archive patch on archive directory files shaped
// like the game's, against a streaming read of the same file through the same
// file layer (the floor: the patch must read the file whole anyway). The same
// source runs natively and, built for Windows, under Wine.
//
//   archive_patch_bench BUILD [ROUNDS [PIECE]]
//
// prints one table row per fixture, the build named BUILD; each time is the
// median of ROUNDS (default 9) rounds, and every round measures the read and
// the patch once each, alternately, on a fresh copy of the fixture in the
// cache. PIECE (bytes, default the program's) is the piece size of both.
// Prints figures; judges nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "counting_heap.h"
#include "engine/archive_patch.h"
#include "framework/file.h"
#include "vpk_fixture.h"

namespace fs = std::filesystem;

namespace {

enum class FixtureKind { RealisticVpk, DenseVpk, Sparse };

struct Fixture {
    const char* name;
    FixtureKind kind;
    int mebibytes;
    int maxRounds;  // the large sparse file reads slowly
};

const Fixture kFixtures[] = {
    {"realistic", FixtureKind::RealisticVpk, 32, 1000}, {"realistic", FixtureKind::RealisticVpk, 256, 1000},
    {"dense", FixtureKind::DenseVpk, 32, 1000},         {"dense", FixtureKind::DenseVpk, 256, 1000},
    {"sparse", FixtureKind::Sparse, 1536, 3},
};

// A file of zeros but for one occurrence of each text, near its start and
// near its end, without taking the disk space. Returns the occurrences.
std::uint64_t WriteSparseArchive(const fs::path& path, std::uint64_t bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(path, bytes);
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    const std::pair<std::uint64_t, std::string> texts[] = {{4096, kPatchRules[0].searchText},
                                                           {bytes - 4096, kPatchRules[1].searchText}};
    for (const auto& [at, text] : texts) {
        file.seekp(static_cast<std::streamoff>(at));
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    return std::size(texts);
}

struct FixtureFile {
    std::uint64_t bytes;
    std::uint64_t occurrences;
};

FixtureFile WriteFixture(const Fixture& fixture, const fs::path& path) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(fixture.mebibytes) << 20;
    if (fixture.kind == FixtureKind::Sparse) return {bytes, WriteSparseArchive(path, bytes)};
    const VpkDensity density = fixture.kind == FixtureKind::DenseVpk ? VpkDensity::Dense : VpkDensity::Realistic;
    const VpkFixtureStats stats = WriteVpkFixture(path.string(), bytes, density);
    return {stats.bytes, stats.heroesMatches + stats.itemsMatches};
}

fs::path FixtureDir() { return fs::temp_directory_path() / "quellis-bench"; }
fs::path WorkPath() { return FixtureDir() / "work.vpk"; }

// What every reader of the whole file pays: open, one buffer of the patch's
// piece size, read to the end, close.
std::uint64_t StreamingRead(const fs::path& path, std::size_t pieceSize) {
    CFile file;
    if (!file.Open(path.wstring().c_str(), CFile::modeRead | CFile::shareExclusive)) std::abort();
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[pieceSize]);
    std::uint64_t total = 0;
    while (const unsigned got = file.Read(buffer.get(), static_cast<unsigned>(pieceSize))) total += got;
    file.Close();
    return total;
}

template <class Work>
double Milliseconds(Work work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: archive_patch_bench BUILD [ROUNDS]\n");
        return 2;
    }
    const char* build = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    const std::size_t pieceSize =
        argc > 3 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[3]))) : kPatchPieceSize;
    fs::create_directories(FixtureDir());

    for (const Fixture& fixture : kFixtures) {
        const fs::path path = FixtureDir() / "fixture.vpk";
        const FixtureFile written = WriteFixture(fixture, path);
        std::vector<double> reads, patches;
        std::size_t peakHeap = 0;
        for (int round = 0; round < std::min(rounds, fixture.maxRounds); ++round) {
            fs::remove(WorkPath());  // MinGW's copy_file does not overwrite
            fs::copy_file(path, WorkPath());
            StreamingRead(WorkPath(), pieceSize);  // the copy in the cache for both
            reads.push_back(Milliseconds([&] {
                if (StreamingRead(WorkPath(), pieceSize) != written.bytes) std::abort();
            }));
            const std::size_t before = LiveHeapBytes();
            ResetHeapPeak();
            patches.push_back(Milliseconds([&] {
                if (!PatchArchiveDirectory(WorkPath().wstring().c_str(), pieceSize)) std::abort();
            }));
            peakHeap = std::max(peakHeap, PeakHeapBytes() - before);
        }
        const double read = Median(reads);
        const double patch = Median(patches);
        std::printf("| %s | %s, %d MiB | %llu | %.1f ms | %.1f ms | %.2f | %.2f MiB |\n", build, fixture.name,
                    fixture.mebibytes, static_cast<unsigned long long>(written.occurrences), read, patch, patch / read,
                    peakHeap / 1048576.0);
        std::fflush(stdout);
    }

    fs::remove_all(FixtureDir());
    return 0;
}
