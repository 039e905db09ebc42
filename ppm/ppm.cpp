#include "ppm/ppm.h"

#include "foundation/messages.h"

// Not built yet: the containers ask PPMBuilt() and refuse the method first.
bool PPMBuilt()
{
    return false;
}

void PPMEncode()
{
    FatalError("The PPM method is not available in this build");
}

void PPMDecode()
{
    FatalError("The PPM method is not available in this build");
}
