/*
 * Builds a synthetic archive directory in memory, counts the patched texts in it and writes it out
 * in one go. The tree comes first, because the header in front of it carries its size. One
 * generator with a fixed start supplies every pick, number and field in turn, so adding, dropping
 * or reordering a draw changes all that follows it in the file. The match counts are taken from
 * the finished bytes, which makes them independent of how the paths were put together.
 */
#include "vpk_fixture.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace {

const char* const kHeroes[] = {"axe",  "juggernaut",  "crystal_maiden",   "pudge",       "invoker", "lina",
                               "sven", "drow_ranger", "phantom_assassin", "earthshaker", "mirana",  "tiny"};
const char* const kExtensions[] = {"vmdl_c", "vmat_c", "vtex_c", "vpcf_c", "vsnd_c"};

// Deterministic, so that each size is the same file on every run.
struct Random {
    // Must not be zero: shifting and xoring zero gives zero again, and every draw would be the
    // same.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint32_t>(state);
    }
};

void PutString(std::vector<char>& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end() + 1); }

// Copies the value in the machine's own byte order and without padding, so a record has to be put
// field by field.
template <class T>
void PutValue(std::vector<char>& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

std::uint64_t Count(const std::vector<char>& data, const char* text) {
    const std::size_t length = std::strlen(text);
    std::uint64_t found = 0;
    // Moves on one byte at a time, so a text inside a longer path counts too. Adding length on the
    // left, instead of subtracting it from the size, avoids wrapping below zero when the data is
    // shorter than the text.
    for (std::size_t s = 0; s + length <= data.size(); ++s) found += std::memcmp(&data[s], text, length) == 0;
    return found;
}

// The directories of one hero: the patched texts appear as whole paths, as
// prefixes of deeper paths and inside longer ones.
std::vector<std::string> DirectoriesOf(const std::string& hero, Random& random) {
    // One draw serves all the numbered paths of this call. For juggernaut the list holds
    // "models/heroes/juggernaut" three times and "models/items/juggernaut" twice; the particles
    // path, with its "hero_", matches neither.
    const std::string variant = std::to_string(random.Next() % 5000);
    return {
        "models/heroes/" + hero,
        "models/heroes/" + hero + "/arcana_" + variant,
        "models/items/" + hero + "/set_" + variant,
        "materials/models/heroes/" + hero,
        "materials/models/items/" + hero + "/set_" + variant,
        "particles/units/heroes/hero_" + hero + "/" + variant,
        "sounds/vo/" + hero,
    };
}

}  // namespace

VpkFixtureStats WriteVpkFixture(const std::string& path, std::uint64_t targetBytes, VpkDensity density) {
    // Seven 32-bit values, 7 * 4 = 28 bytes, as written below; the fill loop counts them towards
    // the target.
    constexpr std::size_t kHeaderSize = 28;
    std::vector<char> tree;
    // The loop checks the size only between heroes, so the tree can overrun; one hero's paths stay
    // well under the 4096 spare bytes, which spares a reallocation.
    tree.reserve(targetBytes + 4096);
    Random random;
    VpkFixtureStats stats;
    std::uint32_t entryOffset = 0;

    // Each extension once, with its share of the paths.
    const std::uint64_t share = targetBytes / std::size(kExtensions) + 1;
    for (std::size_t e = 0; e < std::size(kExtensions); ++e) {
        PutString(tree, kExtensions[e]);
        // The limit is cumulative, so what one extension overruns comes off the next. Rounding the
        // share up keeps the file from falling short: for 32 MiB it is 6710887, and five of them
        // make 33554435, just over the 33554432 asked for.
        while (tree.size() + kHeaderSize < share * (e + 1)) {
            // Juggernaut is one pick in 12. The realistic file keeps about one in 30 of those, so
            // roughly one pick in 360.
            std::string hero = kHeroes[random.Next() % std::size(kHeroes)];
            // In the realistic file most picks of the patched hero go to another one.
            if (density == VpkDensity::Realistic && hero == "juggernaut" && random.Next() % 30 != 0)
                hero = "bounty_hunter";
            for (const std::string& directory : DirectoriesOf(hero, random)) {
                PutString(tree, directory);
                ++stats.paths;
                const int files = 3 + static_cast<int>(random.Next() % 6);
                for (int f = 0; f < files; ++f) {
                    PutString(tree, hero + "_" + std::to_string(random.Next() % 100000));
                    const std::uint32_t length = 256 + random.Next() % 65536;
                    PutValue<std::uint32_t>(tree, random.Next());  // CRC
                    PutValue<std::uint16_t>(tree, 0);              // preload bytes
                    PutValue<std::uint16_t>(tree, static_cast<std::uint16_t>(random.Next() % 200));
                    PutValue<std::uint32_t>(tree, entryOffset);
                    PutValue<std::uint32_t>(tree, length);
                    PutValue<std::uint16_t>(tree, 0xFFFF);  // terminator
                    entryOffset += length;
                    ++stats.files;
                }
                tree.push_back('\0');  // end of this path's files
            }
        }
        tree.push_back('\0');  // end of this extension's paths
    }
    tree.push_back('\0');  // end of the tree

    std::vector<char> file;
    file.reserve(kHeaderSize + tree.size());
    PutValue<std::uint32_t>(file, 0x55AA1234);  // signature
    PutValue<std::uint32_t>(file, 2);           // version
    PutValue<std::uint32_t>(file, static_cast<std::uint32_t>(tree.size()));
    for (int i = 0; i < 4; ++i) PutValue<std::uint32_t>(file, 0);  // data, MD5 and signature sections
    file.insert(file.end(), tree.begin(), tree.end());

    stats.bytes = file.size();
    stats.heroesMatches = Count(file, "models/heroes/juggernaut");
    stats.itemsMatches = Count(file, "models/items/juggernaut");
    std::ofstream(path, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
    return stats;
}
