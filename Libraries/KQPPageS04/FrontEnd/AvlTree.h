// An intrusive height-balanced search tree. The caller embeds `AvlLinks` in its records, finds
// the place of a new record by its own order and keeps its own in-order links; the tree only
// keeps every path within 1.44 log2(n), so no order of keys can make a search walk a list.
#pragma once

#include <cstdint>

struct AvlLinks {
    AvlLinks* left;
    AvlLinks* right;
    AvlLinks* parent;
    int32_t height;   // of the subtree rooted here, a leaf is 1
};

// Links `node` between its in-order neighbours `before` and `after` (either null at an end;
// both null in an empty tree) and rebalances.
void AvlInsertBetween(AvlLinks** root, AvlLinks* before, AvlLinks* after, AvlLinks* node);

// Unlinks `node` and rebalances; the other records keep their order.
void AvlErase(AvlLinks** root, AvlLinks* node);
