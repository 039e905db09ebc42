// SPDX-License-Identifier: MIT
// -r: folders added with everything in them, in an order that depends only
// on the names; what the format cannot hold is skipped without failing the
// run, and only what was named decides the status.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <cstring>
#include <sstream>

#include "archiver_util.h"

namespace {

bool MakeSocket(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return false;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool made = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0)
        close(fd);
    return made;
}

struct TreeItem {
    std::string Name;   // under the tree's folder
    std::string Kind;   // "file", "folder", "link", "fifo", "socket" or "device"
    std::string Value;  // a file's bytes, a link's target
};

// The tree every test here starts from, made in the order given: entries
// that the format cannot hold sit between the files, at every depth.
const std::vector<TreeItem>& Fixture()
{
    static const std::vector<TreeItem> items = {
        {"é.txt", "file", "accent"},  {"link", "link", "a.txt"},     {"a", "folder", ""},
        {"a/z.txt", "file", "zed"},   {"a/m", "folder", ""},         {"a/m/deep.txt", "file", "deep"},
        {"a/m/fifo", "fifo", ""},     {"a.txt", "file", "a text"},   {"B.txt", "file", "upper"},
        {"empty", "folder", ""},      {"dirlink", "link", "a"},      {"dangling", "link", "nowhere"},
        {"fifo", "fifo", ""},         {"sock", "socket", ""},        {"dev", "device", ""},
    };
    return items;
}

// Makes `items` under `root` in the order given, or in reverse order (the
// folders still before what they hold). Returns the names it could make: a
// device needs a privilege that not every machine grants.
std::vector<std::string> MakeTree(const std::string& root, const std::vector<TreeItem>& items, bool reverse)
{
    mkdir(root.c_str(), 0755);
    std::vector<const TreeItem*> order;
    for (const TreeItem& item : items)
        order.push_back(&item);
    if (reverse) {
        std::stable_partition(order.begin(), order.end(), [](const TreeItem* i) { return i->Kind == "folder"; });
        std::reverse(std::find_if(order.begin(), order.end(), [](const TreeItem* i) { return i->Kind != "folder"; }),
                     order.end());
    }
    std::vector<std::string> made;
    for (const TreeItem* item : order) {
        const std::string path = root + "/" + item->Name;
        bool ok = true;
        if (item->Kind == "file")
            WriteFile(path, ToBytes(item->Value));
        else if (item->Kind == "folder")
            ok = mkdir(path.c_str(), 0755) == 0;
        else if (item->Kind == "link")
            ok = symlink(item->Value.c_str(), path.c_str()) == 0;
        else if (item->Kind == "fifo")
            ok = mkfifo(path.c_str(), 0644) == 0;
        else if (item->Kind == "socket")
            ok = MakeSocket(path);
        else
            ok = mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
        if (ok)
            made.push_back(item->Name);
    }
    return made;
}

bool Made(const std::vector<std::string>& made, const std::string& name)
{
    return std::find(made.begin(), made.end(), name) != made.end();
}

// What c prints for the fixture under "tree": depth first, names in byte
// order ('B' before 'a', "a" before "a.txt", UTF-8 last), each skip message
// after its name.
// The echoed names on the standard output and the skip messages on the
// standard error stream, as they come when both go to one place.
std::string ExpectedEcho(const std::vector<std::string>& made)
{
    const char* const order[] = {"B.txt", "a/m/deep.txt", "a/m/fifo", "a/z.txt", "a.txt", "dangling", "dev",
                                 "dirlink", "fifo",       "link",     "sock",    "é.txt"};
    std::string out;
    for (const char* name : order) {
        if (!Made(made, name))
            continue;
        const std::string path = std::string("tree/") + name;
        out += path + "\n";
        const bool file = std::string(name).find(".txt") != std::string::npos;
        if (!file)
            out += "not a plain file \"" + path + "\", skipping\n";
    }
    return out;
}

// The names column of a listing, in order: what follows the seven fields
// before it, between the rules.
std::vector<std::string> ListedNames(const TempDir& dir, const std::string& archive)
{
    std::istringstream listing(Text(RunArchiver(dir, "l " + archive).out));
    std::vector<std::string> names;
    std::string line;
    std::getline(listing, line);
    std::getline(listing, line);
    while (std::getline(listing, line) && line.rfind("--------", 0) != 0) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 7; i++)
            fields >> field;
        fields.get();
        std::getline(fields, field);
        names.push_back(field);
    }
    return names;
}

TEST(ArchiverFolders, AddsTheTreeDepthFirstInByteOrderAndSkipsWhatItCannotHold)
{
    TempDir dir;
    const std::vector<std::string> made = MakeTree(dir.File("tree"), Fixture(), false);
    const RunResult c = RunArchiver(dir, "-a store -r c t.arc tree 2>&1");
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(Text(c.out), ExpectedEcho(made));
    EXPECT_EQ(ListedNames(dir, "t.arc"),
              (std::vector<std::string>{"tree/B.txt", "tree/a/m/deep.txt", "tree/a/z.txt", "tree/a.txt", "tree/é.txt"}));

    // x recreates the folders; the links and special files stay out, and so
    // does the empty folder, which the format cannot hold.
    TempDir out;
    const RunResult x = RunArchiver(out, "x " + dir.File("t.arc"));
    EXPECT_EQ(x.status, 0) << x.err;
    for (const TreeItem& item : Fixture()) {
        struct stat status;
        const bool there = lstat(out.File("tree/" + item.Name).c_str(), &status) == 0;
        if (item.Kind == "file")
            EXPECT_EQ(Text(ReadFile(out.File("tree/" + item.Name))), item.Value) << item.Name;
        else if (item.Name == "a" || item.Name == "a/m")
            EXPECT_TRUE(there && S_ISDIR(status.st_mode)) << item.Name;
        else
            EXPECT_FALSE(there) << item.Name;
    }
}

TEST(ArchiverFolders, TheSameTreeGivesTheSameArchive)
{
    TempDir first;
    TempDir second;
    MakeTree(first.File("tree"), Fixture(), false);
    MakeTree(second.File("tree"), Fixture(), true);
    for (const TempDir* dir : {&first, &second})
        ASSERT_EQ(RunArchiver(*dir, "-a store -r c t.arc tree").status, 0);
    EXPECT_EQ(ReadFile(first.File("t.arc")), ReadFile(second.File("t.arc")));
}

// Only what the command line names may fail the run: a folder without -r,
// a FIFO, a missing file. Named links are followed, as without -r.
TEST(ArchiverFolders, WhatWasNamedDecidesTheStatus)
{
    TempDir dir;
    MakeTree(dir.File("tree"), {{"f.txt", "file", "f"}, {"in", "link", "f.txt"}}, false);
    mkdir(dir.File("sub").c_str(), 0755);
    mkfifo(dir.File("fifo").c_str(), 0644);
    symlink("tree", dir.File("treelink").c_str());
    WriteFile(dir.File("plain"), ToBytes("plain"));
    struct Case {
        std::string args;
        int status;
        std::string out;
    };
    // The names echoed and the skip messages, as they come when both
    // streams go to one place.
    const std::string skipLink = "not a plain file \"tree/in\", skipping\n";
    const Case cases[] = {
        {"-a store c n.arc tree", 1, "tree\nnot a plain file \"tree\", skipping\n"},
        {"-a store -r c n.arc tree", 0, "tree/f.txt\ntree/in\n" + skipLink},
        {"-a store -r c n.arc tree/", 0, "tree/f.txt\ntree/in\n" + skipLink},
        {"-a store -r c n.arc plain tree", 0, "plain\ntree/f.txt\ntree/in\n" + skipLink},
        {"-a store -r c n.arc treelink", 0,
         "treelink/f.txt\ntreelink/in\nnot a plain file \"treelink/in\", skipping\n"},
        {"-a store -r c n.arc tree fifo", 1,
         "tree/f.txt\ntree/in\n" + skipLink + "fifo\nnot a plain file \"fifo\", skipping\n"},
        {"-a store -r c n.arc tree missing", 1,
         "tree/f.txt\ntree/in\n" + skipLink + "missing\ncouldn't open file \"missing\", skipping\n"},
        {"-a store -r c n.arc sub", 1, ""},  // nothing to add: no archive
    };
    for (const Case& c : cases) {
        std::remove(dir.File("n.arc").c_str());
        const RunResult r = RunArchiver(dir, c.args + " 2>&1");
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_EQ(Text(r.out), c.out) << c.args;
        EXPECT_EQ(r.err, "") << c.args;
    }
    // From below, the stored names lose their "../" as without -r.
    const RunResult below = RunCommand(dir, "cd sub && " + Archiver() + " -a store -r c ../n.arc ../tree");
    EXPECT_EQ(below.status, 0);
    EXPECT_EQ(below.err,
              "WARNING : Name \"../tree/f.txt\" stored as \"tree/f.txt\"...\n"
              "not a plain file \"../tree/in\", skipping\n");
    EXPECT_EQ(ListedNames(dir, "n.arc"), std::vector<std::string>{"tree/f.txt"});
}

// An archive inside the tree it holds: the archive is never added to
// itself, c's temporary file is not met, and neither fails the run.
TEST(ArchiverFolders, AnArchiveInsideTheTreeIsPassedOver)
{
    TempDir dir;
    MakeTree(dir.File("tree"), {{"f.txt", "file", "f"}}, false);
    const RunResult create = RunArchiver(dir, "-a store -r c tree/t.arc tree");
    EXPECT_EQ(create.status, 0) << create.err;
    EXPECT_EQ(Text(create.out), "tree/f.txt\n");
    const std::string passed = "tree/f.txt\ntree/t.arc\nthe archive itself \"tree/t.arc\", skipping\n";
    for (const std::string command : {"-a store -r a tree/t.arc tree", "-a store -r c tree/t.arc tree"}) {
        const RunResult r = RunArchiver(dir, command + " 2>&1");
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
        EXPECT_EQ(Text(r.out), passed) << command;
    }
    EXPECT_EQ(ListedNames(dir, "tree/t.arc"), std::vector<std::string>{"tree/f.txt"});
    EXPECT_EQ(RunCommand(dir, "ls -A tree").out, ToBytes("f.txt\nt.arc\n"));
}

}  // namespace
