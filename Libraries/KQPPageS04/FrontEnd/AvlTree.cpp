// Rotations and rebalancing of the intrusive balanced tree; no allocation, no comparisons.
#include "AvlTree.h"

#include <algorithm>

namespace {

int32_t height(const AvlLinks* n)
{
    return n != nullptr ? n->height : 0;
}

void update(AvlLinks* n)
{
    n->height = 1 + std::max(height(n->left), height(n->right));
}

void replace_child(AvlLinks** root, AvlLinks* parent, AvlLinks* old, AvlLinks* fresh)
{
    if (parent == nullptr) {
        *root = fresh;
    } else if (parent->left == old) {
        parent->left = fresh;
    } else {
        parent->right = fresh;
    }
    if (fresh != nullptr) {
        fresh->parent = parent;
    }
}

AvlLinks* rotate_left(AvlLinks** root, AvlLinks* x)
{
    AvlLinks* y = x->right;
    replace_child(root, x->parent, x, y);
    x->right = y->left;
    if (x->right != nullptr) {
        x->right->parent = x;
    }
    y->left = x;
    x->parent = y;
    update(x);
    update(y);
    return y;
}

AvlLinks* rotate_right(AvlLinks** root, AvlLinks* x)
{
    AvlLinks* y = x->left;
    replace_child(root, x->parent, x, y);
    x->left = y->right;
    if (x->left != nullptr) {
        x->left->parent = x;
    }
    y->right = x;
    x->parent = y;
    update(x);
    update(y);
    return y;
}

// Restores the height bound on the path from n to the root.
void rebalance_from(AvlLinks** root, AvlLinks* n)
{
    while (n != nullptr) {
        update(n);
        const int32_t balance = height(n->left) - height(n->right);
        if (balance > 1) {
            if (height(n->left->left) < height(n->left->right)) {
                rotate_left(root, n->left);
            }
            n = rotate_right(root, n);
        } else if (balance < -1) {
            if (height(n->right->right) < height(n->right->left)) {
                rotate_right(root, n->right);
            }
            n = rotate_left(root, n);
        }
        n = n->parent;
    }
}

}  // namespace

void AvlInsertBetween(AvlLinks** root, AvlLinks* before, AvlLinks* after, AvlLinks* node)
{
    node->left = nullptr;
    node->right = nullptr;
    node->height = 1;
    // The in-order gap between two neighbours is the free right link of the first or, when the
    // first has a right subtree, the free left link of the second (the least of that subtree).
    AvlLinks* parent = nullptr;
    if (before != nullptr && before->right == nullptr) {
        parent = before;
        parent->right = node;
    } else if (after != nullptr) {
        parent = after;
        parent->left = node;
    } else {
        *root = node;
    }
    node->parent = parent;
    rebalance_from(root, parent);
}

void AvlErase(AvlLinks** root, AvlLinks* node)
{
    AvlLinks* start;
    if (node->left != nullptr && node->right != nullptr) {
        // The successor, which has no left child, takes the node's place.
        AvlLinks* s = node->right;
        while (s->left != nullptr) {
            s = s->left;
        }
        if (s->parent != node) {
            start = s->parent;
            replace_child(root, s->parent, s, s->right);
            s->right = node->right;
            s->right->parent = s;
        } else {
            start = s;
        }
        s->left = node->left;
        s->left->parent = s;
        replace_child(root, node->parent, node, s);
        s->height = node->height;
    } else {
        start = node->parent;
        replace_child(root, node->parent, node, node->left != nullptr ? node->left : node->right);
    }
    node->left = node->right = node->parent = nullptr;
    rebalance_from(root, start);
}
