// One 640x480 frame of 300 textured, alpha-blended 32x32 quads plus present: on the Direct3D 9
// device (OpenGL; llvmpipe where there is no GPU) and, beside it, on the engine's software path
// (the engine started with hardware rendering refused, and checked to be on that path). The CPU
// column is the whole process's, every thread counted (llvmpipe rasterises on threads of its
// own). The device run also counts the fixed-function programs built per frame (zero after the
// first) and checks that every frame's draws and present reached the device. Each run's label
// names its path, the threads the process had and the frames counted.
#include "bench/process_threads.h"
#include "core/engine.h"
#include "core/window.h"
#include "graphics/draw_state.h"
#include "graphics/graph.h"
#include "graphics/presentation.h"
#include "graphics/screen_mode.h"
#include "graphics/screen_state.h"
#include "graphics/screen_state_internal.h"
#include "lifecycle/engine_lifecycle.h"
#include "platform/d3d9.h"
#include "platform/testing.h"
#include "tests/support/device_test_setup.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr int kWidth = 640, kHeight = 480, kQuads = 300, kSize = 32;

void UseOffscreenVideo() {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("QUILLORN_DEVICE_ON_SOFTWARE_GL", "1", 0); // no GPU here: llvmpipe stands in
}

void Describe(benchmark::State& state, const char* path, int64_t frames) {
    const int threads = CountThreads();
    state.counters["frames"] = (double)frames;
    state.counters["threads"] = threads;
    state.SetLabel(std::string("path=") + path + " cpu=process(" + std::to_string(threads) +
                   " threads) frames=" + std::to_string(frames));
}

uint32_t SpriteTexel(int x, int y) {
    int d = (x - 16) * (x - 16) + (y - 16) * (y - 16);
    uint32_t alpha = d < 200 ? 0xC0 : 0x00;
    return alpha << 24 | (uint32_t)(x * 8) << 16 | (uint32_t)(y * 8) << 8 | 0x40;
}

struct DeviceScene {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    IDirect3DTexture9* texture = nullptr;
    std::string error;

    DeviceScene() {
        UseOffscreenVideo();
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        if (!d3d) {
            error = "Direct3DCreate9 answered null";
            return;
        }
        D3DPRESENT_PARAMETERS pp =
            DevicePresentParameters(reinterpret_cast<HWND>(0xbe9c), kWidth, kHeight, false);
        HRESULT hr = d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow,
                                       D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
        if (FAILED(hr)) {
            error = "CreateDevice failed (no GL context?)";
            return;
        }
        if (FAILED(device->CreateTexture(kSize, kSize, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                         nullptr))) {
            error = "CreateTexture failed";
            return;
        }
        D3DLOCKED_RECT lr;
        texture->LockRect(0, &lr, nullptr, 0);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
                    SpriteTexel(x, y);
        texture->UnlockRect(0);
        // The engine's two-dimensional state set: no lighting, culling or depth, point sampling.
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        device->SetTexture(0, texture);
        device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    }
    ~DeviceScene() {
        if (device) device->SetTexture(0, nullptr);
        if (texture) texture->Release();
        if (device) device->Release();
        if (d3d) d3d->Release();
    }

    // quadsPerDraw 1: a draw per quad; kQuads: the whole frame in one batch, as the engine batches.
    // False when the present failed.
    bool Frame(int frame, int quadsPerDraw) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff203040, 1.0f, 0);
        device->BeginScene();
        std::vector<TexturedVertex> v;
        v.reserve((size_t)quadsPerDraw * 6);
        for (int i = 0; i < kQuads; ++i) {
            float x = (float)((i * 37 + frame) % (kWidth - kSize)) - 0.5f;
            float y = (float)((i * 53) % (kHeight - kSize)) - 0.5f;
            float r = x + kSize, b = y + kSize;
            TexturedVertex q[6] = {{x, y, 0, 1, 0xffffffff, 0, 0}, {r, y, 0, 1, 0xffffffff, 1, 0},
                                   {x, b, 0, 1, 0xffffffff, 0, 1}, {x, b, 0, 1, 0xffffffff, 0, 1},
                                   {r, y, 0, 1, 0xffffffff, 1, 0}, {r, b, 0, 1, 0xffffffff, 1, 1}};
            v.insert(v.end(), q, q + 6);
            if ((int)v.size() == quadsPerDraw * 6 || i == kQuads - 1) {
                device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, (UINT)(v.size() / 3), v.data(),
                                        sizeof(TexturedVertex));
                v.clear();
            }
        }
        device->EndScene();
        return SUCCEEDED(device->Present(nullptr, nullptr, nullptr, nullptr));
    }
};

void BM_DeviceFrame(benchmark::State& state) {
    static DeviceScene scene;
    if (!scene.error.empty()) {
        state.SkipWithError(scene.error.c_str());
        return;
    }
    int quadsPerDraw = (int)state.range(0);
    int frame = 0;
    scene.Frame(frame++, quadsPerDraw); // the first frame builds the programs
    long builds = TestD3d9ProgramBuilds();
    TestResetD3d9Calls();
    int64_t frames = 0, failed = 0;
    for (auto _ : state) {
        failed += !scene.Frame(frame++, quadsPerDraw);
        ++frames;
    }
    // Every frame's draws went to the device: a draw per quadsPerDraw quads.
    const long draws = TestD3d9Calls().draws,
               wanted = (long)frames * ((kQuads + quadsPerDraw - 1) / quadsPerDraw);
    if (failed || draws != wanted) {
        state.SkipWithError("a present failed or the draws did not reach the device");
        return;
    }
    state.counters["program_builds_after_first_frame"] = (double)(TestD3d9ProgramBuilds() - builds);
    Describe(state, "device", frames);
}
BENCHMARK(BM_DeviceFrame)
    ->ArgName("quads_per_draw")
    ->Arg(1)
    ->Arg(kQuads)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

bool WriteSpriteBmp32(const std::string& path) {
    const uint32_t dataSize = kSize * kSize * 4, fileSize = 54 + dataSize;
    std::vector<uint8_t> f(fileSize, 0);
    auto put16 = [&](size_t at, uint32_t v) { f[at] = (uint8_t)v, f[at + 1] = (uint8_t)(v >> 8); };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    f[0] = 'B', f[1] = 'M';
    put32(2, fileSize), put32(10, 54), put32(14, 40), put32(18, kSize), put32(22, kSize);
    put16(26, 1), put16(28, 32), put32(34, dataSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            uint32_t c = SpriteTexel(x, y) | 0xff000000u;
            std::memcpy(&f[54 + ((size_t)(kSize - 1 - y) * kSize + x) * 4], &c, 4);
        }
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
    return std::fclose(out) == 0 && ok;
}

// The same frame on the engine's software renderer: 300 sprites blended at alpha 192. The engine
// is started with hardware rendering refused, as the engine's own switch asks for it.
void BM_SoftwareFrame(benchmark::State& state) {
    static GraphHandle sprite = [] {
        UseOffscreenVideo();
        const std::string path = std::string(QUILLORN_BINARY_DIR) + "/bench_d3d9_sprite.bmp";
        if (!WriteSpriteBmp32(path)) return -1;
        ChangeWindowMode(1);
        SetAllowHardwareRendering(0);
        if (InitEngine() != 0) return -1;
        SelectDrawTarget(-2);
        SetVSyncWait(0);
        return LoadGraphFromFile(path.c_str(), 1, 0, 0);
    }();
    if (sprite == -1) {
        state.SkipWithError("engine or picture failed to load");
        return;
    }
    if (g_screenState.hardware != 0) {
        state.SkipWithError("the engine runs on the device path, not the software path");
        return;
    }
    int frame = 0, failed = 0;
    for (auto _ : state) {
        ClearTargetScreen();
        SetBlendModeAndParam(1, 192);
        for (int i = 0; i < kQuads; ++i)
            failed += DrawGraphAtPoint((i * 37 + frame) % (kWidth - kSize), (i * 53) % (kHeight - kSize),
                                       sprite, 1) != 0;
        SetBlendModeAndParam(0, 0);
        failed += ShowBackScreen() != 0;
        ++frame;
    }
    if (failed) {
        state.SkipWithError("a draw or the present failed");
        return;
    }
    Describe(state, "software", frame);
}
BENCHMARK(BM_SoftwareFrame)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
} // namespace
