// Reference probe: runs the shared device cases on a real Direct3D 9 (under Wine) and writes what came
// back, one line per result, to the file named on the command line. Built with MinGW-w64 against its
// own headers by regenerate.sh; never part of the program.
#include "../../tests/platform/d3d9_cases.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using d3d9cases::kWindowSize;

LRESULT CALLBACK ProbeWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    return DefWindowProcA(hwnd, msg, wp, lp);
}

void PumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

class ProbeHost : public d3d9cases::Host {
  public:
    explicit ProbeHost(HWND window) : window_(window) {}
    std::vector<std::string> lines;

    void Record(const std::string& name, const std::vector<uint32_t>& values, int) override {
        std::string line = name;
        char word[16];
        for (uint32_t v : values) {
            snprintf(word, sizeof word, " %08x", (unsigned)v);
            line += word;
        }
        lines.push_back(line);
    }

    bool ReadWindow(int width, int height, std::vector<uint32_t>* pixels) override {
        // The presented picture reaches the window's pixels a moment later.
        for (int i = 0; i < 10; ++i) {
            PumpMessages();
            Sleep(20);
        }
        HDC windowDc = GetDC(window_);
        HDC memDc = CreateCompatibleDC(windowDc);
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = width;
        bi.bmiHeader.biHeight = -height;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP dib = CreateDIBSection(windowDc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        bool ok = false;
        if (dib && bits) {
            HGDIOBJ old = SelectObject(memDc, dib);
            ok = BitBlt(memDc, 0, 0, width, height, windowDc, 0, 0, SRCCOPY) != 0;
            GdiFlush();
            if (ok) {
                const uint32_t* p = static_cast<const uint32_t*>(bits);
                pixels->assign(p, p + (size_t)width * height);
            }
            SelectObject(memDc, old);
            DeleteObject(dib);
        }
        DeleteDC(memDc);
        ReleaseDC(window_, windowDc);
        return ok;
    }

  private:
    HWND window_;
};

} // namespace

int main(int argc, char** argv) {
    // With "desktop16" (run on a 16-bit screen) only the answers that depend on the desktop's format
    // are written, under that prefix, to be appended to the full run's.
    if (argc < 2) {
        fprintf(stderr, "usage: probe.exe OUTPUT [desktop16]\n");
        return 2;
    }
    const bool desktop16 = argc > 2 && strcmp(argv[2], "desktop16") == 0;
    HINSTANCE inst = GetModuleHandleA(nullptr);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ProbeWndProc;
    wc.hInstance = inst;
    wc.lpszClassName = "D3D9Probe";
    RegisterClassA(&wc);
    // A pop-up window: no frame, and no minimum size, so the client area is exactly the back buffer's.
    HWND hwnd = CreateWindowA("D3D9Probe", "probe", WS_POPUP, 0, 0, kWindowSize, kWindowSize, nullptr,
                              nullptr, inst, nullptr);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
    PumpMessages();

    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) {
        fprintf(stderr, "Direct3DCreate9 failed\n");
        return 1;
    }
    D3DDISPLAYMODE mode;
    d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = kWindowSize;
    pp.BackBufferHeight = kWindowSize;
    pp.BackBufferFormat = mode.Format;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.hDeviceWindow = hwnd;
    pp.Windowed = TRUE;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* dev = nullptr;
    HRESULT hr = d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, hwnd,
                                   D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev);
    if (FAILED(hr)) {
        fprintf(stderr, "CreateDevice failed: %08lx\n", (unsigned long)hr);
        return 1;
    }

    ProbeHost host(hwnd);
    std::vector<std::string> layout;
    if (desktop16) {
        d3d9cases::PrefixedHost prefixed(host, "desktop16.");
        d3d9cases::DesktopCases(d3d, prefixed);
        d3d9cases::PresentCases(dev, prefixed);
    } else {
        d3d9cases::LayoutLines(&layout);
        d3d9cases::AdapterCases(d3d, dev, host);
        d3d9cases::PrefixedHost prefixed(host, "desktop32.");
        d3d9cases::DesktopCases(d3d, prefixed);
        for (const d3d9cases::Group& g : d3d9cases::Groups()) {
            g.run(dev, host);
            PumpMessages();
        }
    }

    FILE* out = fopen(argv[1], "wb");
    if (!out) {
        fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    if (!desktop16)
        fputs("# What a real Direct3D 9 device answered to the cases of tests/platform/d3d9_cases.h.\n"
              "# Written by tools/d3d9_probe/regenerate.sh; do not edit by hand.\n",
              out);
    for (const std::string& l : layout)
        fprintf(out, "%s\n", l.c_str());
    for (const std::string& l : host.lines)
        fprintf(out, "%s\n", l.c_str());
    fclose(out);

    dev->Release();
    d3d->Release();
    DestroyWindow(hwnd);
    return 0;
}
