/*
 * Builds the mutex name from user and folder and claims it, once or repeatedly within a time
 * limit.
 */
#include "app/single_instance.h"

#include <chrono>
#include <cstdint>
#include <cwctype>
#include <thread>

void InstanceOs::sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::wstring instanceMutexName(std::wstring_view user, std::wstring_view dataFolder) {
    // FNV-1a over the folded path: one name per folder however it is spelt in case.
    std::uint64_t h = 14695981039346656037ull;
    for (wchar_t c : dataFolder) {
        const auto u = static_cast<std::uint32_t>(std::towupper(static_cast<std::wint_t>(c)));
        // Four bytes of each character, lowest first; another width or order would give another
        // name, and two programs would miss each other.
        for (int b = 0; b < 4; ++b) {
            h ^= (u >> (8 * b)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    std::wstring name = L"Global\\VantrelDovarin-";
    for (wchar_t c : user) name += c == L'\\' ? L'_' : c;
    name += L'-';
    static const wchar_t hex[] = L"0123456789abcdef";
    for (int shift = 60; shift >= 0; shift -= 4) name += hex[(h >> shift) & 0xF];
    return name;
}

bool takeSingleInstance(InstanceOs& os, std::wstring_view dataFolder, int waitMs) {
    const std::wstring name = instanceMutexName(os.userName(), dataFolder);
    constexpr int stepMs = 250;
    for (int waited = 0;; waited += stepMs) {
        if (os.claim(name)) return true;
        // Tested after the claim, so waitMs 0 still claims once; 1000 gives claims at 0, 250, 500,
        // 750 and 1000, with four sleeps between.
        if (waited >= waitMs) break;
        os.sleepMs(stepMs);
    }
    if (void* running = os.findRunningMain()) os.raise(running);
    return false;
}
