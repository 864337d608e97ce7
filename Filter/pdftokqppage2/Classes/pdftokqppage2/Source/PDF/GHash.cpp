// Hash tables: h = 17 * h + byte over unsigned 32 bits; the bucket count goes 7, 15, 31, ...
#include "GHash.h"

#include "GString.h"
#include "gmem.h"

#include <cstring>

// Stores key and value pairs in singly linked bucket chains and finds them by a hash of the key's
// bytes. Adding, looking up and removing reduce the same hash modulo the bucket count, so Expand
// has to place each entry anew when that count changes. Find answers the link that points to an
// entry, which lets Unlink take it out without searching for its predecessor. Iteration walks the
// buckets in index order through a separately allocated cursor.
struct GHashBucket {
    GString* key;
    void* value;
    GHashBucket* next;
};

// p is the entry handed out last, so that entry must not be removed before the next getNext, which
// reads its next pointer.
struct GHashIter {
    int h;  // bucket index, -1 before the first
    GHashBucket* p;
};

GHash::GHash(bool deleteKeys) : mDeleteKeys(deleteKeys), mSize(7), mLength(0), mTable(nullptr)
{
    mTable = static_cast<GHashBucket**>(gmallocn(mSize, int(sizeof(GHashBucket*))));
    for (int h = 0; h < mSize; ++h) {
        mTable[h] = nullptr;
    }
}

GHash::~GHash()
{
    for (int h = 0; h < mSize; ++h) {
        while (GHashBucket* p = mTable[h]) {
            mTable[h] = p->next;
            if (mDeleteKeys) {
                delete p->key;
            }
            delete p;
        }
    }
    gfree(mTable);
}

unsigned GHash::HashOf(const GString* key)
{
    unsigned h = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(key->getCString());
    for (int i = 0; i < key->getLength(); ++i) {
        h = 17 * h + p[i];
    }
    return h;
}

unsigned GHash::HashOf(const char* key)
{
    unsigned h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p) {
        h = 17 * h + *p;
    }
    return h;
}

void GHash::Expand()
{
    GHashBucket** old = mTable;
    const int oldSize = mSize;
    mSize = 2 * mSize + 1;
    mTable = static_cast<GHashBucket**>(gmallocn(mSize, int(sizeof(GHashBucket*))));
    for (int h = 0; h < mSize; ++h) {
        mTable[h] = nullptr;
    }
    // The buckets themselves are moved, not copied, so this allocates no entries. Each chain is
    // pushed front first onto its new one, which reverses the order of entries that stay together.
    for (int i = 0; i < oldSize; ++i) {
        while (GHashBucket* p = old[i]) {
            old[i] = p->next;
            const int h = int(HashOf(p->key) % unsigned(mSize));
            p->next = mTable[h];
            mTable[h] = p;
        }
    }
    gfree(old);
}

void GHash::add(GString* key, void* value)
{
    // The table grows once there are as many entries as buckets: the eighth add finds 7 in 7 and
    // goes to 15 first. The hash is reduced only afterwards, as it depends on the new size.
    if (mLength >= mSize) {
        Expand();
    }
    GHashBucket* p = new GHashBucket{key, value, nullptr};
    const int h = int(HashOf(key) % unsigned(mSize));
    p->next = mTable[h];
    mTable[h] = p;
    ++mLength;
}

GHashBucket** GHash::Find(const char* key, int h)
{
    for (GHashBucket** link = &mTable[h]; *link != nullptr; link = &(*link)->next) {
        if (std::strcmp((*link)->key->getCString(), key) == 0) {
            return link;
        }
    }
    return nullptr;
}

void* GHash::lookup(GString* key)
{
    GHashBucket** link = Find(key->getCString(), int(HashOf(key) % unsigned(mSize)));
    return link != nullptr ? (*link)->value : nullptr;
}

void* GHash::lookup(const char* key)
{
    GHashBucket** link = Find(key, int(HashOf(key) % unsigned(mSize)));
    return link != nullptr ? (*link)->value : nullptr;
}

void* GHash::remove(GString* key)
{
    return Unlink(Find(key->getCString(), int(HashOf(key) % unsigned(mSize))));
}

void* GHash::remove(const char* key)
{
    return Unlink(Find(key, int(HashOf(key) % unsigned(mSize))));
}

void* GHash::Unlink(GHashBucket** link)
{
    if (link == nullptr) {
        return nullptr;
    }
    GHashBucket* p = *link;
    *link = p->next;
    void* value = p->value;
    if (mDeleteKeys) {
        delete p->key;
    }
    delete p;
    --mLength;
    return value;
}

void GHash::startIter(GHashIter** iter)
{
    *iter = new GHashIter{-1, nullptr};
}

bool GHash::getNext(GHashIter** iter, GString** key, void** value)
{
    if (*iter == nullptr) {
        return false;
    }
    if ((*iter)->p != nullptr) {
        (*iter)->p = (*iter)->p->next;
    }
    // Empty buckets are skipped here. Starting from index -1 with p null, the first call
    // increments to bucket 0 through this same loop.
    while ((*iter)->p == nullptr) {
        if (++(*iter)->h == mSize) {
            delete *iter;
            *iter = nullptr;
            return false;
        }
        (*iter)->p = mTable[(*iter)->h];
    }
    *key = (*iter)->p->key;
    *value = (*iter)->p->value;
    return true;
}

void GHash::killIter(GHashIter** iter)
{
    delete *iter;
    *iter = nullptr;
}
