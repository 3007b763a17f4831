// The platform features, each asked of the platform on first use and then fixed.
#include "platform_features.h"

#include <atomic>
#include <cstdint>

#include "lusys.h"
#include "../os/os.h"

namespace lusys::features {
namespace {

enum class Answer : std::uint8_t { NotAsked, Yes, No };

// What asking the platform gave: whether the feature is there, and whether that answer
// may be kept for the rest of the process.
struct Asked {
    bool present;
    bool keep;
};

// One feature's answer. The first answer stored stands: two first callers that race
// store the same answer, and whatever comes second reads the one that stood.
class Feature {
public:
    bool present(Asked (*ask)()) {
        Answer answer = answer_.load(std::memory_order_relaxed);
        if (answer == Answer::NotAsked) {
            const Asked asked = ask();
            if (!asked.keep) return asked.present;
            answer = fix(asked.present ? Answer::Yes : Answer::No);
        }
        return answer == Answer::Yes;
    }

    // Stores the answer unless one stands already; the answer that stands.
    Answer fix(Answer wanted) {
        Answer stood = Answer::NotAsked;
        return answer_.compare_exchange_strong(stood, wanted, std::memory_order_relaxed)
                   ? wanted
                   : stood;
    }

private:
    std::atomic<Answer> answer_{Answer::NotAsked};
};

Feature heap, semaphoreSets, typedRegistry;

// Win32s by its version word: bit 31 set (not the NT family) with a major version other
// than 4 (Windows 95 sets bit 31 too).
bool versionWordIsWin32s() {
    const DWORD version = os::GetVersion();
    return (version & 0x80000000u) != 0 && (version & 0xFF) != 4;
}

Asked askNotWin32s() { return {!versionWordIsWin32s(), true}; }

Asked askTypedRegistry() {
    std::uint32_t platformCode = LU_PLATFORM_NT;
    std::uint32_t versionWord = 0;
    LuGetSystemInfo(&platformCode, &versionWord);
    if (platformCode != LU_PLATFORM_WIN32S) return {true, true};
    // A failed extended query reports Win32s too. It is believed only where the version
    // word agrees; otherwise this call works in typed mode and the next one asks again,
    // so that a passing failure never moves every preference of the process to another
    // place.
    if (!versionWordIsWin32s()) return {true, false};
    return {false, true};
}

} // namespace

bool heapMemory() { return heap.present(askNotWin32s); }

bool semaphores() { return semaphoreSets.present(askNotWin32s); }

bool registryTypedMode() { return typedRegistry.present(askTypedRegistry); }

#ifdef LUSYS_FAULTS
bool forceNoHeapMemory() { return heap.fix(Answer::No) == Answer::No; }
#endif

} // namespace lusys::features
