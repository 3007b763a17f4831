// Fault rows of the system services: system information, product version, strings of a
// module, local time and the pointer checks.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fault_sweep.h"

namespace {

TEST_F(FaultSweep, SystemInformationStringsTimeAndPointerChecks) {
    uint32_t realCode = 0, realWord = 0;
    ASSERT_EQ(LuGetSystemInfo(&realCode, &realWord), LU_OK);
    static uint32_t code, word;
    Row *r = &add("system information", "LuGetSystemInfo", "", {{LU_OK}, {}, true}, [] {
        code = word = 0xEEEE;
        return Result{LuGetSystemInfo(&code, &word)};
    });
    // A failed extended query reports Win32s; the version word never changes.
    r->check = [realCode, realWord](Result, bool injected) -> std::string {
        if (word != realWord) return "version word changed";
        if (code != realCode && !(injected && code == LU_PLATFORM_WIN32S))
            return "platform code " + std::to_string(code);
        return "";
    };

    HMODULE self = GetModuleHandleA(lu_test::libraryName("lusys").c_str());
    ASSERT_NE(self, nullptr);
    char expected[LU_PRODUCT_VERSION_TEXT_SIZE];
    ASSERT_EQ(LuGetProductVersion(self, expected), LU_OK);
    static char text[64];
    r = &add("system information", "LuGetProductVersion", "the library itself",
             {{LU_OK}, {LU_FAILED}}, [self] {
                 std::memset(text, 0x7A, sizeof text);
                 return Result{LuGetProductVersion(self, text)};
             });
    r->check = [expected = std::string(expected)](Result result, bool) -> std::string {
        if (result == LU_OK) return expected == text ? "" : std::string("text ") + text;
        return text[0] == 0x7A ? "" : "a failure wrote the buffer";
    };

    HMODULE strings =
        LoadLibraryA((lu_test::programDirectory() + lu_test::libraryName("strfix")).c_str());
    ASSERT_NE(strings, nullptr) << "the string-table fixture is built with the tests";
    r = &add("system information", "LuGetCString", "", {{LU_OK}, {LU_NO_STRING}}, [strings] {
        std::memset(text, 0, sizeof text);
        return Result{LuGetCString(strings, 1000, 5, text, sizeof text)};
    });
    r->check = [](Result result, bool) -> std::string {
        return result != LU_OK || std::strcmp(text, "fixture string 1005") == 0 ? ""
                                                                                : "wrong string";
    };

    static LuLocalTime now;
    r = &add("system information", "LuGetLocalTime", "", {{0}, {}, true}, [] {
        std::memset(&now, 0x7F, sizeof now);
        LuGetLocalTime(&now);
        return Result{0};
    });
    r->check = [](Result, bool injected) -> std::string {
        if (now.tm_mon < 0 || now.tm_mon > 11 || now.tm_mday < 1 || now.tm_mday > 31 ||
            now.tm_hour < 0 || now.tm_hour > 23 || now.tm_year < 100)
            return "fields out of range";
        if (injected && (now.tm_isdst != -1 || now.tm_yday != 0)) return "fallback fields";
        return "";
    };

    static char bytes[16];
    add("pointer checks", "Lu_IsBadReadPtr", "", {{0}, {}},
        [] { return Result{Lu_IsBadReadPtr(bytes, 16)}; });
    add("pointer checks", "Lu_IsBadWritePtr", "", {{0}, {}},
        [] { return Result{Lu_IsBadWritePtr(bytes, 16)}; });
    add("pointer checks", "Lu_IsBadHugeReadPtr", "", {{0}, {}},
        [] { return Result{Lu_IsBadHugeReadPtr(bytes, 16)}; });
    add("pointer checks", "Lu_IsBadHugeWritePtr", "", {{0}, {}},
        [] { return Result{Lu_IsBadHugeWritePtr(bytes, 16)}; });
    add("pointer checks", "Lu_IsBadStringPtr", "", {{0}, {}},
        [] { return Result{Lu_IsBadStringPtr("abc", 10)}; });
    add("pointer checks", "Lu_IsBadCodePtr", "", {{0}, {}},
        [] { return Result{Lu_IsBadCodePtr(reinterpret_cast<const void *>(&LuSleep))}; });
    sweepAll();
    FreeLibrary(strings);
}

} // namespace
