#include "lzh/lzh.h"

#include "foundation/messages.h"

// Not built yet: the containers ask LZHBuilt() and refuse the method first.
bool LZHBuilt()
{
    return false;
}

void LZHEncode()
{
    FatalError("The LZH method is not available in this build");
}

void LZHDecode()
{
    FatalError("The LZH method is not available in this build");
}
