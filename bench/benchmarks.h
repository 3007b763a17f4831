// The benchmarks, one source each: every one measures our calls against the platform's
// peers (peers.h) and adds its rows to the table (harness.h).
#pragma once

namespace bench {

void benchMemory(bool pooledPath); // bench_memory.cpp
void benchCrc32();                 // bench_crc32.cpp
void benchFileRead();              // bench_file_read.cpp
void benchBufferedIo();            // bench_buffered_io.cpp
void benchInt32Preference();       // bench_int32_preference.cpp
void benchBlockPreferences();      // bench_block_preferences.cpp
void printBlockRewriteCosts();     // its second table, after the main one
void benchSemaphore();             // bench_semaphore.cpp
void benchLock();                  // bench_lock.cpp
void benchThreadMemory();          // bench_thread_memory.cpp

} // namespace bench
