#include "bwt/bwt.h"

#include "foundation/messages.h"

// Not built yet: the containers ask BWTBuilt() and refuse the method first.
bool BWTBuilt()
{
    return false;
}

void BWTEncode()
{
    FatalError("The BWT method is not available in this build");
}

void BWTDecode()
{
    FatalError("The BWT method is not available in this build");
}
