/*
 * Prints the full usage text of the archiver on the standard output, as the callback that main.cpp
 * hands to TakeLongOption. The stream's error state is left to TakeLongOption, which flushes and
 * tests it after the call. The defaults quoted are plain text, tied to no constant: a change to
 * kMemoryShareDivisor or to the option parser in cli/setting_options.cpp has to be repeated here
 * by hand.
 */
#include "archiver/help.h"

#include <cstdio>

void PrintHelp(const char* progName)
{
    printf("Usage: %s [<options>] <command> <archive> [<files>]\n", progName);
    // The text goes through "%s" as data, so a percent sign added to it later is not read as a
    // conversion.
    printf("%s",
           "Keeps many files in one archive; one command per run.\n"
           "\n"
           "Commands:\n"
           "  a <archive> <file>...      add the files to the end of the archive\n"
           "  c <archive> <file>...      create the archive from the files\n"
           "  d <archive> [<pattern>...] delete the matching members (default all)\n"
           "  l <archive> [<pattern>...] list the matching members (default all)\n"
           "  t <archive> [<pattern>...] test the matching members (default all)\n"
           "  x <archive> [<pattern>...] extract the matching members (default all)\n"
           "A pattern matches whole stored names: * any run of bytes, ? one byte.\n"
           "\n"
           "Options:\n"
           "  -a <algorithm>  method for a and c: store, lzh, bwt or ppm (default lzh)\n"
           "  -g              merge Huffman blocks of lzh and bwt (default off)\n"
           "  -o <order>      PPM context order, 0 to 15 (default 3)\n"
           "  -t [<delta>]    delta filter distance 0 to 255, or from the data (default 0)\n"
           "  -v [<level>]    verbose level 1 to 3, on standard error (default 0; alone 1)\n"
           "  -m <MiB>        memory limit, 0 for none (default half the memory)\n"
           "  -r              add the folders named, with all they hold (default off)\n"
           "  -T <threads>    threads to use, 0 for one per core (default 0)\n"
           "  --no-progress   no progress line on a terminal\n"
           "  --help          print this help and exit\n"
           "  --version       print the version and exit\n"
           "\n"
           "Environment:\n"
           "  SORVANNE_MEMORY_LIMIT  the default of -m\n");
}
