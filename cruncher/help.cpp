/*
 * Prints the cruncher's help on standard output; main hands PrintHelp to the long-option parser as
 * a callback, so its signature must fit there.
 */
#include "cruncher/help.h"

#include <cstdio>

void PrintHelp(const char* progName)
{
    printf("Usage: %s [<options>] [<source> [<destination>]]\n", progName);
    // The defaults and ranges in this text are typed by hand, so a change to the settings or to
    // the option parsing must be repeated here. The text is an argument of "%s", so a percent sign
    // added to it prints as it stands.
    printf("%s",
           "Crunches the source (default: the standard input) into the destination\n"
           "(default: the standard output), or restores it with -d.\n"
           "\n"
           "Options:\n"
           "  -a <algo>      method: store, lzh, bwt or ppm (default lzh)\n"
           "  -d             decrunch: restore the original bytes (default: crunch)\n"
           "  -g             merge Huffman blocks of lzh and bwt (default off)\n"
           "  -o <order>     PPM context order, 0 to 15 (default 3)\n"
           "  -t [<delta>]   delta filter distance 0 to 7, or from the data (default 0)\n"
           "  -v [<level>]   verbose level 1 to 3, on standard error (default 0; alone 1)\n"
           "  -m <MiB>       memory limit, 0 for none (default half the memory)\n"
           "  -T <threads>   threads to use, 0 for one per core (default 0)\n"
           "  --no-progress  no progress line on a terminal\n"
           "  --help         print this help and exit\n"
           "  --version      print the version and exit\n"
           "\n"
           "Environment:\n"
           "  SORVANNE_MEMORY_LIMIT  the default of -m\n");
}
