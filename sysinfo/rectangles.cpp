// Helpers over a rectangle of four signed 32-bit coordinates, and its 16-bit form
// whose word order the caller chooses.
#include "lusys.h"

#include <cstdlib>
#include <utility>

#include "../support/results.h"

namespace {

constexpr int16_t kTopLeftFirst = LU_RECT_ORDER_TLBR;

// LuRect_Export's answers: every coordinate fits 16 bits, or some does not (also the
// answer for a null pointer).
constexpr int16_t kFitsShort = 0;
constexpr int16_t kOutOfRange = 1;

// Word positions of left, top, right and bottom in the 16-bit form.
struct WordOrder {
    int left, top, right, bottom;
};

constexpr WordOrder wordOrder(int16_t order) {
    return order == kTopLeftFirst ? WordOrder{1, 0, 3, 2} : WordOrder{0, 1, 2, 3};
}

bool fitsInShort(int32_t value) { return value >= -32768 && value <= 32767; }

// Differences are taken modulo 2^32, so extreme corners wrap instead of overflowing.
int32_t distance(int32_t from, int32_t to) {
    const uint32_t difference = static_cast<uint32_t>(to) - static_cast<uint32_t>(from);
    return static_cast<int32_t>(static_cast<int32_t>(difference) < 0 ? 0u - difference : difference);
}

} // namespace

int32_t LU_API LuRect_GetWidth(const LuRect *rect)
{
    return rect == nullptr ? 0 : distance(rect->left, rect->right);
}

int32_t LU_API LuRect_GetHeight(const LuRect *rect)
{
    return rect == nullptr ? 0 : distance(rect->top, rect->bottom);
}

int16_t LU_API LuRect_IsEmpty(const LuRect *rect)
{
    if (rect == nullptr)
        return 0;
    return (rect->left == rect->right || rect->top == rect->bottom) ? 1 : 0;
}

int32_t LU_API LuRect_IsNull(const LuRect *rect)
{
    if (rect == nullptr)
        return 0;
    // A chain of equality tests, each comparing the previous answer (0 or 1) with the
    // next coordinate. Not an emptiness test (that is LuRect_IsEmpty): the modules that
    // call this export expect this answer; nothing in the library calls it.
    const int32_t sameX = rect->right == rect->left ? 1 : 0;
    const int32_t chained = sameX == rect->top ? 1 : 0;
    return chained != rect->bottom ? 1 : 0;
}

LuHandle LU_API LuRect_Alloc(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    const LuHandle handle = allocBufferHandle(sizeof(LuRect));
    if (handle == lusys::kNoHandle)
        return lusys::kNoHandle;
    auto *rect = static_cast<LuRect *>(lockBuffer(handle));
    if (rect == nullptr) {
        freeBuffer(handle);
        return lusys::kNoHandle;
    }
    *rect = {left, top, right, bottom};
    unlockBuffer(handle);
    return handle;
}

void LU_API LuRect_Normalize(LuRect *rect)
{
    if (rect == nullptr)
        return;
    if (rect->right < rect->left)
        std::swap(rect->left, rect->right);
    if (rect->top > rect->bottom)
        std::swap(rect->top, rect->bottom);
}

int16_t LU_API LuRect_Export(const LuRect *rect, LuShortRect *shortRect, int16_t order)
{
    if (rect == nullptr || shortRect == nullptr)
        return kOutOfRange;
    const bool inRange = fitsInShort(rect->left) && fitsInShort(rect->top) &&
                         fitsInShort(rect->right) && fitsInShort(rect->bottom);
    // Every word is written even when out of range: the low 16 bits, not clamped.
    const WordOrder at = wordOrder(order);
    shortRect->word[at.left] = static_cast<int16_t>(rect->left);
    shortRect->word[at.top] = static_cast<int16_t>(rect->top);
    shortRect->word[at.right] = static_cast<int16_t>(rect->right);
    shortRect->word[at.bottom] = static_cast<int16_t>(rect->bottom);
    return inRange ? kFitsShort : kOutOfRange;
}

void LU_API LuRect_Import(LuRect *rect, const LuShortRect *shortRect, int16_t order)
{
    if (rect == nullptr || shortRect == nullptr)
        return;
    const WordOrder at = wordOrder(order);
    *rect = {shortRect->word[at.left], shortRect->word[at.top], shortRect->word[at.right],
             shortRect->word[at.bottom]};
}
