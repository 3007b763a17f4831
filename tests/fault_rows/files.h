// The fixture of the file rows and the buffered I/O and stream rows: a scratch directory
// with a data file of three chunks, names for a file to make and one to move it to,
// and a directory of two files and a sub-directory to list.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fault_sweep.h"

inline constexpr std::size_t kDataSize = 70000; // three chunks of the file calls

class FileSweep : public FaultSweep {
protected:
    void SetUp() override {
        dir_ = lu_test::scratchPath("sweep");
        CreateDirectoryA(dir_.c_str(), nullptr);
        dir_ += "\\";
        data_ = dir_ + "data.bin";
        dataBytes_ = lu_test::bytePattern(kDataSize, 3);
        ASSERT_TRUE(lu_test::writeFile(data_, dataBytes_));
        out_ = dir_ + "out.bin";
        other_ = dir_ + "other.bin";
        list_ = dir_ + "list";
        CreateDirectoryA(list_.c_str(), nullptr);
        ASSERT_TRUE(lu_test::writeFile(list_ + "\\a.txt", "a"));
        ASSERT_TRUE(lu_test::writeFile(list_ + "\\b.txt", "bb"));
        CreateDirectoryA((list_ + "\\sub").c_str(), nullptr);
    }
    void TearDown() override {
        closeFile();
        DeleteFileA(out_.c_str());
        DeleteFileA(other_.c_str());
        FaultSweep::TearDown();
    }
    void closeFile() {
        if (file_ != LU_INVALID_FILE) LuFileClose(file_);
        file_ = LU_INVALID_FILE;
    }
    std::function<void()> openData(const char *mode) {
        return [this, mode] { LuFileOpen(data_.c_str(), mode, nullptr, &file_); };
    }
    std::function<void()> openOut(const char *mode) {
        return [this, mode] {
            DeleteFileA(out_.c_str());
            LuFileOpen(out_.c_str(), mode, nullptr, &file_);
        };
    }
    // The handle variable holds -1 after a failed open, a handle after a good one.
    std::string handleMatches(Result result) const {
        if ((result == 1) != (file_ != LU_INVALID_FILE))
            return "handle variable disagrees with the result";
        return "";
    }

    std::string dir_, data_, dataBytes_, out_, other_, list_;
    LuFileHandle file_ = LU_INVALID_FILE;
    LuOfStruct record_{};
    std::vector<char> buffer_;
    uint32_t count_ = 0, position_ = 0;
    LuMappedFile map_{};
    const void *view_ = nullptr;
};
