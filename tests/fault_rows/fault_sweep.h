// The fixture that every family's rows of the fault-sweep program derive from (one file
// per family in this directory): rows are added with add() and swept with sweepAll() by
// the shared harness (support/fault_rows.h), and the failures a test injected are its
// "injected" property.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "lu_test.h"

using lu_test::asResult;
using lu_test::kNonZero;
using lu_test::Outcome;
using lu_test::Result;
using lu_test::Row;

class FaultSweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // First use of every lazily made piece of state, outside the counts: heap or
        // pool table with both owners, registry mode, thread-memory lock.
        freeBufferPtr(allocBufferPtr(16));
        freeSysBufferPtr(allocSysBufferPtr(16));
        LuGetRegistryStringSize(LU_HKEY_CURRENT_USER, "lusys-fault-sweep", "none");
        LuThreadMemDestroy(1, LU_THREADMEM_PER_PROCESS);
        void *warm = LuThreadMemCreate(0x5EED, LU_THREADMEM_PER_PROCESS, 4);
        if (warm) LuThreadMemDestroy(0x5EED, LU_THREADMEM_PER_PROCESS);
        LuSemaphoreGet(0, 0, nullptr, 0);
    }

    Row &add(const std::string &family, const std::string &entry, const std::string &variant,
             Outcome outcome, std::function<Result()> call) {
        return rows_.add(family, entry, variant, std::move(outcome), std::move(call));
    }

    void sweepAll() { swept_ += rows_.sweepAll(); }

    void TearDown() override { RecordProperty("injected", static_cast<int>(swept_)); }

private:
    lu_test::RowTable rows_;
    std::uint32_t swept_ = 0;
};
