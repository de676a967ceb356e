// A folder of one test's own under the temporary directory. Its name is
// taken as mkdtemp takes one: made, not just chosen, so that no other test
// and no other run on the machine can have it, whatever runs at once. It is
// removed with everything in it when the object goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix = "quellis-") {
        const std::filesystem::path temp = std::filesystem::temp_directory_path();
        // The clock and the address of this object tell runs apart where a
        // runtime's random device is predictable.
        std::mt19937_64 random(std::random_device{}() ^
                               static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                               reinterpret_cast<std::uintptr_t>(this));
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path candidate = temp / (prefix + std::to_string(random()));
            std::error_code error;
            // Creates the folder only if nothing of that name exists yet.
            if (std::filesystem::create_directory(candidate, error)) {
                path_ = candidate;
                return;
            }
            if (error) throw std::filesystem::filesystem_error("cannot make a scratch folder", candidate, error);
        }
        throw std::runtime_error("no free scratch folder name under " + temp.string());
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};
