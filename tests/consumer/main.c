/* Calls a few families through the installed header and import library and checks
 * their results. Exit code 0 when all agree, 1 otherwise. */
#include <lusys.h>

#include <stdio.h>
#include <string.h>

/* Counts failed checks. A failed check is reported and counted but does not stop the run, and main
   turns the total into the exit code. */
static int failures = 0;

static void check(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "consumer: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    char text[LU_DECIMAL_TEXT_SIZE];
    static const char digits[] = "123456789";
    uint32_t platform = 99, version = 0;
    LuRect rect = {110, 70, 10, 20};
    LuShortRect shortRect;
    LuRect back;
    LuHandle rectHandle;
    unsigned char *block = (unsigned char *)allocBufferPtr(64);

    check(block != NULL, "allocBufferPtr(64) gave null");
    if (block != NULL) {
        memset(block, 0xA5, 64);
        check(getPtrSize(block) >= 64, "getPtrSize below the size asked for");
        freeBufferPtr(block);
    }

    /* The caller supplies both ends of the CRC-32 convention: the start value of all ones goes in,
       and the result is inverted here before the comparison. */
    check(~Lu_Crc32(0xFFFFFFFFu, 9, digits) == 0xCBF43926u, "CRC-32 check value of 123456789");

    /* INT32_MIN is spelled -2147483647 - 1 because 2147483648 does not fit a 32-bit int before the
       minus applies. */
    check(strcmp(LuItoa(-2147483647 - 1, text), "-2147483648") == 0, "LuItoa of INT32_MIN");
    check(LuAtoi("-12345") == -12345, "LuAtoi of -12345");

    check(LuGetSystemInfo(&platform, &version) == LU_OK, "LuGetSystemInfo failed");
    check(platform == LU_PLATFORM_NT || platform == LU_PLATFORM_WIN95 ||
              platform == LU_PLATFORM_WIN32S || platform == LU_PLATFORM_OTHER,
          "LuGetSystemInfo platform code");

    /* The sides are still swapped here, 110 against 10 and 70 against 20, so both sizes must come
       out positive before LuRect_Normalize runs. */
    check(LuRect_GetWidth(&rect) == 100 && LuRect_GetHeight(&rect) == 50, "rectangle size");
    LuRect_Normalize(&rect);
    check(rect.left == 10 && rect.top == 20 && rect.right == 110 && rect.bottom == 70,
          "LuRect_Normalize");
    /* Success is 0 here. The TLBR order puts top first, so word 0 is 20 and word 1 is 10. */
    check(LuRect_Export(&rect, &shortRect, LU_RECT_ORDER_TLBR) == 0 && shortRect.word[0] == 20 &&
              shortRect.word[1] == 10,
          "LuRect_Export");
    LuRect_Import(&back, &shortRect, LU_RECT_ORDER_TLBR);
    check(memcmp(&back, &rect, sizeof rect) == 0, "LuRect_Import");
    rectHandle = LuRect_Alloc(1, 2, 3, 4);
    check(rectHandle != 0 && ((const LuRect *)lockBuffer(rectHandle))->bottom == 4, "LuRect_Alloc");
    if (rectHandle != 0) {
        unlockBuffer(rectHandle);
        freeBuffer(rectHandle);
    }

    if (failures != 0)
        return 1;
    printf("consumer: ok\n");
    return 0;
}
