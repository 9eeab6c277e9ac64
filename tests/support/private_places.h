// The places the layer keeps a user's private files in (lock files, the registry of live windows),
// pointed at a scratch folder: no runtime or state folder, `dir`/tmp as the temporary folder and
// `dir`/home as the home, both made; the environment is put back as it was when it goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testplaces {

class PrivatePlaces {
  public:
    explicit PrivatePlaces(const std::filesystem::path& dir) {
        for (const char* name : kNames) {
            const char* v = std::getenv(name);
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
        std::filesystem::create_directories(dir / "tmp");
        std::filesystem::create_directories(dir / "home");
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("XDG_STATE_HOME");
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        setenv("HOME", (dir / "home").c_str(), 1);
    }
    ~PrivatePlaces() {
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i])
                setenv(kNames[i], saved_[i]->c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }
    PrivatePlaces(const PrivatePlaces&) = delete;
    PrivatePlaces& operator=(const PrivatePlaces&) = delete;

  private:
    static constexpr const char* kNames[] = {"XDG_RUNTIME_DIR", "TMPDIR", "HOME", "XDG_STATE_HOME"};
    std::vector<std::optional<std::string>> saved_;
};

} // namespace testplaces
