// SPDX-License-Identifier: MIT
// The files under a folder, in an order that depends only on the names in
// the tree, so that the same tree always gives the same list.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

enum class EntryKind {
    kPlainFile,
    kLink,        // a symbolic link, never followed
    kSpecial,     // a FIFO, a socket or a device
    kUnreadable,  // a folder that could not be read, or an entry gone before it was looked at
};

struct TreeEntry {
    std::string Path;  // the root, '/', and the names down to the entry
    EntryKind Kind;
    dev_t Device;  // with Inode, which file it is (plain files only)
    ino_t Inode;
};

// Every entry under the folder `root` except the folders themselves, depth
// first, each folder's entries in byte order of their names. Links are
// listed and never followed, so the walk stays inside the tree and ends.
// An unreadable `root` gives one kUnreadable entry for it.
std::vector<TreeEntry> WalkTree(const std::string& root);
