// SPDX-License-Identifier: MIT
#include "cruncher/help.h"

#include <cstdio>

// Writes the usage line and the option list to the standard output, where the short usage text for
// a wrong command line goes to the standard error. It only prints and returns, so ending the run
// is left to the caller. The ranges and defaults are plain text, not taken from the constants that
// enforce them: 0 to 15 for -o, 0 to 512 for -T and 0 to 7 for -t repeat kMaxOrder, kMaxThreads
// and kMaxStreamDelta, so a change to one of those needs a change here too.
void PrintHelp(const char* progName)
{
    printf("Usage: %s [<options>] [<source> [<destination>]]\n", progName);
    // The literals join into one string, passed as an argument and not as the format, so a percent
    // sign added to the text would print as it stands. Each line needs its own \n.
    printf("%s",
           "Crunches the source (default: the standard input; - names it) into the\n"
           "destination (default: the standard output; - names it), or restores it\n"
           "with -d. Options may come anywhere; after -- every word is a name.\n"
           "\n"
           "Options:\n"
           "  -a, --method=ALGO   method: store, lzh, bwt or ppm (default lzh)\n"
           "  -d, --decompress    decrunch: restore the original bytes (default: crunch)\n"
           "      --test          decode and check each file named, write nothing\n"
           "  -c, --stdout        write to the standard output (default when no\n"
           "                      destination is named)\n"
           "  -f, --force         replace an existing destination; crunch to a terminal\n"
           "                      (default off)\n"
           "  -k, --keep          keep the source (always done)\n"
           "  -q, --quiet         no warnings, errors only (default off)\n"
           "  -1 ... -9           level: 1 fastest, 9 smallest (default 3, as crunched\n"
           "                      streams have always been written)\n"
           "      --level=N       level N, 1 to 9\n"
           "      --fast, --best  level 1, level 9\n"
           "  -g, --merge         merge Huffman blocks of lzh and bwt, up to level 3\n"
           "                      (default off; above, they are always chosen by cost)\n"
           "  -o, --order=N       PPM context order, 0 to 15 (default 3; from level 6,\n"
           "                      from the data)\n"
           "  -t, --delta[=N]     delta filter distance 0 to 7; alone: from the data\n"
           "                      from level 4, none below (default 0, none)\n"
           "  -v, --verbose[=N]   verbose level 0 to 3, on standard error (default 0;\n"
           "                      alone 1)\n"
           "  -m, --memory=SIZE   memory limit in MiB, or with K, M or G; 0 for none\n"
           "                      (default half the memory)\n"
           "  -T, --threads=N     threads to use, 0 to 512; 0 for one per core\n"
           "                      (default 0)\n"
           "      --no-progress   no progress line on a terminal\n"
           "      --help          print this help and exit\n"
           "      --version       print the version and exit\n"
           "-t and -v take the next word as their value only when it is all digits.\n"
           "\n"
           "Environment:\n"
           "  SORVANNE_MEMORY_LIMIT  the default of -m\n");
}
