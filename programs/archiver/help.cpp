// SPDX-License-Identifier: MIT
#include "archiver/help.h"

#include <cstdio>

// ParseCommandLine hands this function to ReadProgramCommandLine as a callback, so its signature
// has to fit what that call expects. The text is fixed and nothing in it is computed from the
// option tables or settings: a command, option or default changed elsewhere has to be changed here
// by hand, and in the shorter text of Usage() in main.cpp where it appears there.
void PrintHelp(const char* progName)
{
    printf("Usage: %s [<options>] <command> <archive> [<files>]\n", progName);
    // The text is an argument to "%s", not the format itself, so a percent sign added to it would
    // print as it stands. The adjacent literals join into one string, so each line needs its own
    // \n or it runs into the next. The command letters must agree with the set "acdltxp" in
    // ParseCommandLine, which also accepts them in upper case, and the upper bound 255 of -t with
    // kMaxMemberDelta. The rows for -r and -C are declared in main.cpp too, while the other
    // options are read by the shared command line code.
    printf("%s",
           "Keeps many files in one archive; one command per run. Options may come\n"
           "anywhere; after -- every word is a name.\n"
           "\n"
           "Commands:\n"
           "  a <archive> <file>...      add the files to the end of the archive\n"
           "  c <archive> <file>...      create the archive from the files\n"
           "  d <archive> [<pattern>...] delete the matching members (default all)\n"
           "  l <archive> [<pattern>...] list the matching members (default all)\n"
           "  t <archive> [<pattern>...] test the matching members (default all)\n"
           "  x <archive> [<pattern>...] extract the matching members (default all)\n"
           "  p <archive> [<pattern>...] write the matching members to the standard\n"
           "                             output (default all)\n"
           "A pattern matches whole stored names: * any run of bytes, ? one byte.\n"
           "A pattern that matches no member fails the run.\n"
           "\n"
           "Options:\n"
           "  -a, --method=ALGO    method for a and c: store, lzh, bwt or ppm\n"
           "                       (default lzh)\n"
           "  -1 ... -9            level for a and c: 1 fastest, 9 smallest (default 3,\n"
           "                       as archives have always been written)\n"
           "      --level=N        level N, 1 to 9\n"
           "      --fast, --best   level 1, level 9\n"
           "  -g, --merge          merge Huffman blocks of lzh and bwt (default off)\n"
           "  -o, --order=N        PPM context order, 0 to 15 (default 3; from level 6,\n"
           "                       from the data)\n"
           "  -t, --delta[=N]      delta filter distance 0 to 255; alone: from the data\n"
           "                       from level 4, none below (default 0, none)\n"
           "  -v, --verbose[=N]    verbose level 0 to 3, on standard error (default 0;\n"
           "                       alone 1)\n"
           "  -m, --memory=SIZE    memory limit in MiB, or with K, M or G; 0 for none\n"
           "                       (default half the memory)\n"
           "  -r, --recursive      add the folders named, with all they hold\n"
           "                       (default off)\n"
           "  -C, --directory=DIR  add and extract the files in DIR (default: the\n"
           "                       current directory)\n"
           "  -T, --threads=N      threads to use, 0 to 512; 0 for one per core\n"
           "                       (default 0)\n"
           "      --no-progress    no progress line on a terminal\n"
           "      --help           print this help and exit\n"
           "      --version        print the version and exit\n"
           "-t and -v take the next word as their value only when it is all digits.\n"
           "\n"
           "Environment:\n"
           "  SORVANNE_MEMORY_LIMIT  the default of -m\n");
}
