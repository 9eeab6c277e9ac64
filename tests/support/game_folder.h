// A folder the built game can run in: its data linked in, no progress files.
#pragma once

#include <filesystem>
#include <string>

// Makes `dir` afresh with a data folder of links to the built game's pictures and sounds; the
// progress files ("state*") and the running copy's lock file are left out. False when the build has no game
// data.
inline bool MakeGameFolder(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    const fs::path data = fs::path(QUILLORN_BINARY_DIR) / "data";
    if (!fs::exists(data)) return false;
    for (const fs::directory_entry& entry : fs::directory_iterator(data)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("state", 0) != 0 && name != "quillorn.lock")
            fs::create_symlink(entry.path(), dir / "data" / name);
    }
    return true;
}
