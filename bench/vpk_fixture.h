// Realistic archive directory files for the benchmark: the VPK version 2
// layout (header, then the tree of extension, path and file name strings,
// each entry's fixed fields and terminator), filled with paths of the kind a
// large game has until the requested size is reached.
#pragma once

#include <cstdint>
#include <string>

struct VpkFixtureStats {
    std::uint64_t bytes = 0;
    std::uint64_t paths = 0;
    std::uint64_t files = 0;
    std::uint64_t heroesMatches = 0;  // occurrences of each patched text
    std::uint64_t itemsMatches = 0;
};

// How often the patched hero's directories come up among the others.
enum class VpkDensity {
    Realistic,  // as in the game's archive: a few hundred occurrences in 32 MiB
    Dense,      // one hero in twelve: about thirty times as many
};

// Writes about targetBytes to path (never less); the same size and density
// give the same bytes every time.
VpkFixtureStats WriteVpkFixture(const std::string& path, std::uint64_t targetBytes, VpkDensity density);
