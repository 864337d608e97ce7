// A chained hash table from GString keys to untyped values. The table deletes its keys when
// made with deleteKeys, never its values. add does not replace an entry with the same key: the
// newer one is found first. Not shared between threads.
#pragma once

class GString;

struct GHashBucket;
struct GHashIter;

class GHash {
public:
    explicit GHash(bool deleteKeys = false);
    ~GHash();

    GHash(const GHash&) = delete;
    GHash& operator=(const GHash&) = delete;

    void add(GString* key, void* value);
    void* lookup(GString* key);
    void* lookup(const char* key);
    // The removed value, null when the key is absent.
    void* remove(GString* key);
    void* remove(const char* key);
    int getLength() const { return mLength; }
    int getSize() const { return mSize; }

    void startIter(GHashIter** iter);
    // False at the end, when the iterator is also deleted and set to null.
    bool getNext(GHashIter** iter, GString** key, void** value);
    void killIter(GHashIter** iter);

private:
    GHashBucket** Find(const char* key, int hash);
    // Takes the bucket at link (null: none) out of its chain; its value.
    void* Unlink(GHashBucket** link);
    void Expand();
    static unsigned HashOf(const GString* key);
    static unsigned HashOf(const char* key);

    bool mDeleteKeys;
    int mSize;    // buckets
    int mLength;  // entries
    GHashBucket** mTable;
};
