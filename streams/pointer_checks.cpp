// Pointer-validity queries: the platform's own answer, unchanged (nonzero when the
// range cannot be accessed in the way named).
#include "lusys.h"

#include "../os/os.h"

int32_t LU_API Lu_IsBadHugeReadPtr(const void *address, uint32_t count)
{
    return os::IsBadHugeReadPtr(address, count);
}

int32_t LU_API Lu_IsBadHugeWritePtr(void *address, uint32_t count)
{
    return os::IsBadHugeWritePtr(address, count);
}

int32_t LU_API Lu_IsBadReadPtr(const void *address, uint32_t count)
{
    return os::IsBadReadPtr(address, count);
}

int32_t LU_API Lu_IsBadWritePtr(void *address, uint32_t count)
{
    return os::IsBadWritePtr(address, count);
}

int32_t LU_API Lu_IsBadStringPtr(const char *text, uint32_t maxLength)
{
    return os::IsBadStringPtrA(text, maxLength);
}

int32_t LU_API Lu_IsBadCodePtr(const void *address)
{
    return os::IsBadCodePtr(reinterpret_cast<FARPROC>(const_cast<void *>(address)));
}
