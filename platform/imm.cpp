// Input method manager without an input method.
#include "platform/imm.h"

#include <atomic>

namespace {
std::atomic<int> g_enabled{1};
} // namespace

BOOL WINAPI WINNLSEnableIME(HWND, BOOL enable) {
    return g_enabled.exchange(enable ? 1 : 0) ? TRUE : FALSE;
}
HIMC WINAPI ImmGetContext(HWND) {
    return nullptr;
}
BOOL WINAPI ImmReleaseContext(HWND, HIMC) {
    return TRUE;
}
HWND WINAPI ImmGetDefaultIMEWnd(HWND) {
    return nullptr;
}
LONG WINAPI ImmGetCompositionStringA(HIMC, DWORD, LPVOID, DWORD) {
    return IMM_ERROR_GENERAL;
}
BOOL WINAPI ImmSetCompositionStringA(HIMC, DWORD, LPVOID, DWORD, LPVOID, DWORD) {
    return FALSE;
}
DWORD WINAPI ImmGetCandidateListA(HIMC, DWORD, LPCANDIDATELIST, DWORD) {
    return 0;
}
BOOL WINAPI ImmGetOpenStatus(HIMC) {
    return FALSE;
}
BOOL WINAPI ImmSetOpenStatus(HIMC, BOOL) {
    return FALSE;
}
BOOL WINAPI ImmNotifyIME(HIMC, DWORD, DWORD, DWORD) {
    return FALSE;
}
