/*
 * Builds one temporary folder per process holding three small PAM pictures, then offers helpers
 * that run ImageMagick inside it, read and write its files, decode memory blocks and flatten any
 * decoded image to R, G, B, A bytes. Dir() is the shared state, and every other helper calls it
 * first, so the folder and sources exist before any convert command or file access. The folder is
 * deleted when the process exits. CaptureLog and TakeLog pair up around a test: one points the
 * engine log at Log.txt in the folder, the other reads and empties it.
 */
#include <unistd.h>
#include <filesystem>
#include "picture_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "core/file_layer.h"
#include "core/log.h"
#include "image/dxt_decompress.h"
#include "image/image_decode.h"
#include "image/pixel_convert.h"

namespace picture_fixtures {

namespace {

// If the file cannot be opened, nothing is written and nothing is reported; an existing file is
// truncated.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

// A binary PAM is a text header with the fixed kWidth by kHeight size, the given depth and tuple
// type, then px as rows top to bottom with depth bytes per pixel, e.g. 7 x 5 x 4 = 140 bytes for
// the RGBA source.
void WritePam(const std::string& path, int depth, const char* tuple, const std::vector<uint8_t>& px) {
    std::string header = "P7\nWIDTH " + std::to_string(kWidth) + "\nHEIGHT " + std::to_string(kHeight) +
                         "\nDEPTH " + std::to_string(depth) + "\nMAXVAL 255\nTUPLTYPE " + tuple +
                         "\nENDHDR\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), px.begin(), px.end());
    WriteFile(path, bytes);
}

void MakeSources(const std::string& dir) {
    mkdir(dir.c_str(), 0755);
    std::vector<uint8_t> rgba, rgb, grey;
    for (int y = 0; y < kHeight; y++)
        for (int x = 0; x < kWidth; x++) {
            // Channel values come from the coordinates and wrap at 256. Alpha is 255 unless x + y
            // is a multiple of three, where it is x * 40, so (0,0) gets 0 and (1,2) gets 40.
            uint8_t p[4] = {(uint8_t)(x * 37 + y * 11), (uint8_t)(x * 13 + y * 53),
                            (uint8_t)(x * 71 + y * 29), (uint8_t)((x + y) % 3 ? 255 : x * 40)};
            rgba.insert(rgba.end(), p, p + 4);
            // opaque.pam takes the first three bytes of each RGBA pixel, so its colours match
            // src.pam exactly.
            rgb.insert(rgb.end(), p, p + 3);
            grey.push_back((uint8_t)(x * 36 + y * 7));
        }
    WritePam(dir + "/src.pam", 4, "RGB_ALPHA", rgba);
    WritePam(dir + "/opaque.pam", 3, "RGB", rgb);
    WritePam(dir + "/grey.pam", 1, "GRAYSCALE", grey);
}

} // namespace

const std::string& Dir() {
    static const std::string dir = [] {
        // One folder per process: ctest runs the tests of this program side by side.
        std::string d =
            (std::filesystem::temp_directory_path() / ("image_fixtures." + std::to_string(getpid())))
                .string();
        // MakeSources and FillStreamFunctionTables run inside the one-time initialiser, so each
        // runs once per process, before Dir() first returns.
        MakeSources(d);
        FillStreamFunctionTables();
        // The folder goes when the process ends.
        static struct Remover {
            std::string path;
            // As a function-local static, this destructor runs at normal process exit; the path is
            // single-quoted for the shell.
            ~Remover() { std::system(("rm -rf '" + path + "'").c_str()); }
        } remover{d};
        return d;
    }();
    return dir;
}

bool Convert(const std::string& args) {
    // The command runs from inside Dir() so that relative names in args resolve there; stderr is
    // discarded, and only exit status 0 counts as success.
    std::string cmd = "cd '" + Dir() + "' && /usr/bin/convert " + args + " 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

std::vector<uint8_t> ReadBytes(const std::string& name) {
    std::ifstream in(Dir() + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteFile(Dir() + "/" + name, bytes);
}

std::vector<uint8_t> ReferenceRgba(const std::string& name, bool autoOrient) {
    // ImageMagick writes raw 8-bit RGBA of name into name + ".rgba", so src.pam becomes
    // src.pam.rgba. Any convert failure returns an empty vector, which MaxDifference then reports
    // as a size mismatch.
    if (!Convert("'" + name + "'" + (autoOrient ? " -auto-orient" : "") + " -depth 8 'rgba:" + name +
                 ".rgba'"))
        return {};
    return ReadBytes(name + ".rgba");
}

int DecodeBytes(const std::vector<uint8_t>& bytes, LoadedImage* out) {
    return LoadImageFromSource(nullptr, bytes.data(), (uint32_t)bytes.size(), 1, out, 0);
}

std::vector<uint8_t> ToRgba(LoadedImage* image) {
    ColorFormat rgba{};
    // These masks place R in the lowest byte, so each little-endian pixel lands in memory as R, G,
    // B, A.
    BuildColorFormatFromMasks(&rgba, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
    std::vector<uint8_t> out((size_t)image->width * image->height * 4);
    RECT rect{0, 0, (LONG)image->width, (LONG)image->height};
    // This runs on the image before the conversion, which then reads pixels, pitch and colorFormat
    // as this call leaves them.
    DecompressDxtImage(image);
    ConvertPixelRect(out.data(), (int)image->width * 4, &rgba, image->pixels, (int)image->pitch,
                     &image->colorFormat, nullptr, 0, nullptr, 0, 0, &rect, 0, 0, 0, 0, 0, 0, 0, 0);
    return out;
}

int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool compareAlpha) {
    // 1000 is above any possible byte difference of 255, so a size mismatch fails any tolerance
    // check.
    if (a.size() != b.size()) return 1000;
    int worst = 0;
    for (size_t i = 0; i < a.size(); i++) {
        if (!compareAlpha && i % 4 == 3) continue;
        int d = std::abs((int)a[i] - (int)b[i]);
        if (d > worst) worst = d;
    }
    return worst;
}

void CaptureLog() {
    // The folder is stored with a C: prefix and backslashes, so /tmp/x becomes C:\tmp\x; snprintf
    // cuts it to the field's size.
    std::string folder = "C:" + Dir();
    for (char& c : folder)
        if (c == '/') c = '\\';
    std::snprintf(g_logState.folder, sizeof g_logState.folder, "%s", folder.c_str());
    std::snprintf(g_logState.name, sizeof g_logState.name, "%s", "Log.txt");
    // Clearing midLine together with emptying the file gives each capture a fresh start; TakeLog
    // does the same after reading.
    g_logState.midLine = 0;
    WriteBytes("Log.txt", {});
}

std::string TakeLog() {
    std::vector<uint8_t> bytes = ReadBytes("Log.txt");
    WriteBytes("Log.txt", {});
    g_logState.midLine = 0;
    return std::string(bytes.begin(), bytes.end());
}

// This is a little-endian store into existing bytes. v must already hold at + 2 bytes (at + 4 for
// Put32), because operator[] does not grow it.
void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = (uint8_t)x;
    v[at + 1] = (uint8_t)(x >> 8);
}

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; i++)
        v[at + i] = (uint8_t)(x >> (8 * i));
}

} // namespace picture_fixtures
