/* Interposed file-system entry points that redirect the macOS roots onto the root tree.
 * Each wrapper maps its path arguments and calls the C library's own entry found with
 * RTLD_NEXT; nothing else changes (errno, return values, flags). */
#define _GNU_SOURCE
#include "KVRootMap.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utime.h>
#include <sys/time.h>

/* Rewrites absolute macOS paths before they reach the C library. The root and, for an installed
   tree, the caches folder are worked out once, on first use, and kept in static buffers that the
   mapping and unmapping functions read. A wrapper looks up the real entry, maps its path into a
   buffer on its own stack, and passes on either that buffer or the caller's own pointer. The
   macros supply these steps and rely on MAP_FAILURE holding the failure value of the entry being
   defined. Only realpath and its checked form translate the answer back. */
#define KV_EXPORT __attribute__((visibility("default")))

/* Matched as whole path components and without a trailing slash; a new entry has to keep that form
   for the boundary test in is_mapped to work. */
static const char* const kMappedRoots[] = {"/Library", "/System", "/Users", "/Applications"};

/* Kept without a trailing slash, since a mapped path brings its own leading one. A length of 0
   means that nothing is mapped onto the root. */
static char gRoot[PATH_MAX];
static size_t gRootLength;
static int gRootReady;

/* What the system writes at run time goes under /Library/Caches. An installed tree is the
 * program's, not writable by the CUPS server's filter user: there the caches are the job's
 * TMPDIR, which CUPS gives every filter. Empty: the caches stay inside the root. */
static const char kCachesFolder[] = "/Library/Caches";
static char gCaches[PATH_MAX];
static size_t gCachesLength;

static const char kFrameworksFolder[] = "/System/Library/Frameworks";

/* An installed tree carries this library in its own frameworks folder: the tree is then the
 * folder above it, wherever the tree was installed. A build keeps the library elsewhere. */
static int installed_root(char* out, size_t size)
{
    /* dladdr on a function of this library gives the file the library was loaded from, which
       locates the tree without any configured path. */
    Dl_info info;
    if (dladdr((void*)&installed_root, &info) == 0 || info.dli_fname == NULL) {
        return 0;
    }
    typedef char* (*realpath_fn)(const char*, char*);
    /* The C library's realpath has to be fetched directly: the wrapper below would call load_root,
       which is still running with gRootReady at 0, and the two would recurse without end. */
    realpath_fn resolve = (realpath_fn)dlsym(RTLD_NEXT, "realpath");
    char file[PATH_MAX];
    if (resolve == NULL || resolve(info.dli_fname, file) == NULL) {
        return 0;
    }
    char* slash = strrchr(file, '/');
    if (slash == NULL) {
        return 0;
    }
    *slash = '\0';
    const size_t length = strlen(file);
    const size_t tail = sizeof kFrameworksFolder - 1;
    /* The folder must end in the frameworks path and have something before it.
       /opt/app/System/Library/Frameworks has length 34 and tail 26, so the first 8 characters,
       /opt/app, are the root. A tree directly at / is refused, as nothing would remain. */
    if (length <= tail || strcmp(file + length - tail, kFrameworksFolder) != 0 ||
        length - tail >= size) {
        return 0;
    }
    memcpy(out, file, length - tail);
    out[length - tail] = '\0';
    return 1;
}

/* Runs from the public functions rather than at start-up, so a wrapper called by another module's
   initializer before main still finds the root set. Later changes to the environment have no
   effect until KVRootMapReload. */
static void load_root(void)
{
    if (gRootReady) {
        return;
    }
    static char installed[PATH_MAX];
    const char* root = getenv("KOLVA_ROOT");
    int is_installed = 0;
    /* An empty KOLVA_ROOT counts as unset. A root named there leaves is_installed at 0, so the
       caches stay under that root even when the library sits in an installed tree. */
    if (root == NULL || root[0] == '\0') {
        is_installed = installed_root(installed, sizeof installed);
        root = is_installed ? installed : KV_DEFAULT_ROOT;
    }
    gCachesLength = 0;
    gCaches[0] = '\0';
    if (is_installed) {
        const char* caches = getenv("TMPDIR");
        /* A relative TMPDIR would make the caches depend on the current directory, so it is passed
           over for /tmp. */
        if (caches == NULL || caches[0] != '/') {
            caches = "/tmp";
        }
        size_t n = strlen(caches);
        while (n > 1 && caches[n - 1] == '/') {
            --n;
        }
        /* A folder of just / or one too long for the buffer leaves the length at 0, and cache
           paths then map into the root like the rest of /Library. */
        if (n > 1 && n < sizeof gCaches) {
            memcpy(gCaches, caches, n);
            gCaches[n] = '\0';
            gCachesLength = n;
        }
    }
    size_t length = strlen(root);
    /* Trailing slashes go because the prefix tests look for the slash right after gRootLength
       characters: /srv/tree/ is stored as /srv/tree, with length 9. */
    while (length > 1 && root[length - 1] == '/') {
        --length;
    }
    if (length >= sizeof gRoot) {
        length = 0;  /* unusable root: map nothing */
    }
    memcpy(gRoot, root, length);
    gRoot[length] = '\0';
    gRootLength = length;
    gRootReady = 1;
}

KV_EXPORT void KVRootMapReload(void)
{
    /* Clearing the flag makes load_root work everything out again and overwrite the same buffers,
       so pointers returned earlier by KVRootMapRoot or KVRootMapCaches then show the new text. */
    gRootReady = 0;
    load_root();
}

KV_EXPORT const char* KVRootMapRoot(void)
{
    load_root();
    return gRoot;
}

static int is_mapped(const char* path)
{
    if (path == NULL || path[0] != '/') {
        return 0;
    }
    for (size_t i = 0; i < sizeof kMappedRoots / sizeof kMappedRoots[0]; ++i) {
        size_t n = strlen(kMappedRoots[i]);
        /* The character after the match must end the component: /Library and /Library/Fonts are
           mapped, /LibraryOld is not. Reading path[n] stays in bounds because n characters have
           already matched. */
        if (strncmp(path, kMappedRoots[i], n) == 0 && (path[n] == '/' || path[n] == '\0')) {
            return 1;
        }
    }
    return 0;
}

/* path with its first skip bytes replaced by prefix (length bytes). */
static const char* replace_prefix(const char* path, size_t skip, const char* prefix,
                                  size_t length, char* out, size_t size)
{
    size_t rest = strlen(path + skip);
    /* Counts the terminator too. For /Library/Caches/x with prefix /tmp/job, skip is 15, length 8
       and rest 2, so out needs 11 bytes for /tmp/job/x. */
    if (length + rest + 1 > size) {
        return NULL;
    }
    memcpy(out + length, path + skip, rest + 1);
    memcpy(out, prefix, length);
    return out;
}

static int has_prefix(const char* path, const char* prefix, size_t length)
{
    return strncmp(path, prefix, length) == 0 && (path[length] == '/' || path[length] == '\0');
}

KV_EXPORT const char* KVRootMapCaches(void)
{
    load_root();
    return gCachesLength != 0 ? gCaches : NULL;
}

KV_EXPORT const char* KVRootMapPath(const char* path, char* out, size_t size)
{
    load_root();
    /* Has to come before the root mapping: /Library/Caches also lies under /Library and would
       otherwise be sent into the installed tree. */
    if (gCachesLength != 0 && path != NULL &&
        has_prefix(path, kCachesFolder, sizeof kCachesFolder - 1)) {
        return replace_prefix(path, sizeof kCachesFolder - 1, gCaches, gCachesLength, out, size);
    }
    if (gRootLength == 0 || !is_mapped(path)) {
        /* Hands back the caller's own pointer, not a copy in out. The realpath wrappers compare
           pointers to learn whether a path was mapped. */
        return path;
    }
    /* Already inside the root (a path this layer handed back): leave it. */
    if (strncmp(path, gRoot, gRootLength) == 0 &&
        (path[gRootLength] == '/' || path[gRootLength] == '\0')) {
        /* A root such as /Users/a/tree itself begins with a mapped name, so without this test
           /Users/a/tree/Library would receive the root a second time. */
        return path;
    }
    size_t length = strlen(path);
    if (gRootLength + length + 1 > size) {
        return NULL;
    }
    memcpy(out, gRoot, gRootLength);
    memcpy(out + gRootLength, path, length + 1);
    return out;
}

KV_EXPORT void KVRootUnmapPath(char* path)
{
    load_root();
    /* A cache location comes back as its real place: it lies outside the mapped roots. */
    if (path == NULL || gRootLength == 0) {
        return;
    }
    /* What follows the root must itself be a mapped location. With root /srv/tree,
       /srv/tree/Library/x becomes /Library/x, while /srv/tree/notes keeps its full path because
       mapping would not lead back to it. */
    if (strncmp(path, gRoot, gRootLength) == 0 && path[gRootLength] == '/' &&
        is_mapped(path + gRootLength)) {
        /* Source and target overlap in the same buffer, hence memmove; the extra byte carries the
           terminator along. */
        memmove(path, path + gRootLength, strlen(path + gRootLength) + 1);
    }
}

static void* next_symbol(const char* name)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == NULL) {
        /* Without the C library's entry the process cannot do file I/O at all. */
        fprintf(stderr, "ERROR: KVRootMap cannot find %s\n", name);
        abort();
    }
    return symbol;
}

/* Declares a static pointer in the wrapper that uses it, so the symbol lookup happens on the first
   call and later calls reuse the result. */
#define NEXT(type, name)                                   \
    static type real_##name;                               \
    if (real_##name == NULL) {                             \
        real_##name = (type)next_symbol(#name);            \
    }

/* Returns from the enclosing function when the path does not fit, before the real entry has run.
   The result may point into the local buffer, so it must not outlive the call. The buffer is named
   after var, which lets one function map two paths. */
#define MAP(var, path)                                     \
    char var##_buffer[PATH_MAX];                           \
    const char* var = KVRootMapPath(path, var##_buffer, sizeof var##_buffer); \
    if (var == NULL) {                                     \
        errno = ENAMETOOLONG;                              \
        return MAP_FAILURE;                                \
    }

/* The entry of one path argument, named path, that only maps it: args pass mapped in its place. */
#define PATH_ENTRY(type, name, params, args)               \
    KV_EXPORT type name params                             \
    {                                                      \
        typedef type(*fn) params;                          \
        NEXT(fn, name);                                    \
        MAP(mapped, path);                                 \
        return real_##name args;                           \
    }

/* open's mode argument is there only when the flags create a file. */
#define READ_MODE(mode, flags)                             \
    mode_t mode = 0;                                       \
    if (open_has_mode(flags)) {                            \
        va_list args;                                      \
        va_start(args, flags);                             \
        mode = (mode_t)va_arg(args, int);                  \
        va_end(args);                                      \
    }

/* __O_TMPFILE includes the O_DIRECTORY bit, so all of its bits are compared; testing for any of
   them would read a mode argument that a plain directory open never passed. */
static int open_has_mode(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & __O_TMPFILE) == __O_TMPFILE;
}

/* Expanded where MAP is used, not where MAP is defined, so it can be redefined further down for
   entries that return a pointer. */
#define MAP_FAILURE -1

KV_EXPORT int open(const char* path, int flags, ...)
{
    typedef int (*fn)(const char*, int, ...);
    NEXT(fn, open);
    MAP(mapped, path);
    READ_MODE(mode, flags);
    /* The mode is passed on even when the caller gave none; it is 0 then, and open disregards it
       without a creating flag. */
    return real_open(mapped, flags, mode);
}

KV_EXPORT int open64(const char* path, int flags, ...)
{
    typedef int (*fn)(const char*, int, ...);
    NEXT(fn, open64);
    MAP(mapped, path);
    READ_MODE(mode, flags);
    return real_open64(mapped, flags, mode);
}

/* The C library's fortified headers call these two in place of open when no mode was given, so
   they need entries of their own. */
PATH_ENTRY(int, __open_2, (const char* path, int flags), (mapped, flags))
PATH_ENTRY(int, __open64_2, (const char* path, int flags), (mapped, flags))

KV_EXPORT int openat(int dirfd, const char* path, int flags, ...)
{
    typedef int (*fn)(int, const char*, int, ...);
    NEXT(fn, openat);
    /* Only a path that starts with a slash can be mapped; a relative one goes on unchanged and is
       still resolved against dirfd. */
    MAP(mapped, path);
    READ_MODE(mode, flags);
    return real_openat(dirfd, mapped, flags, mode);
}

KV_EXPORT int openat64(int dirfd, const char* path, int flags, ...)
{
    typedef int (*fn)(int, const char*, int, ...);
    NEXT(fn, openat64);
    MAP(mapped, path);
    READ_MODE(mode, flags);
    return real_openat64(dirfd, mapped, flags, mode);
}

/* The 64-bit variants are separate symbols: an entry for stat alone would leave callers of stat64
   with the unmapped path. */
PATH_ENTRY(int, creat, (const char* path, mode_t mode), (mapped, mode))
PATH_ENTRY(int, stat, (const char* path, struct stat* buffer), (mapped, buffer))
PATH_ENTRY(int, stat64, (const char* path, struct stat64* buffer), (mapped, buffer))
PATH_ENTRY(int, lstat, (const char* path, struct stat* buffer), (mapped, buffer))
PATH_ENTRY(int, lstat64, (const char* path, struct stat64* buffer), (mapped, buffer))
PATH_ENTRY(int, fstatat, (int dirfd, const char* path, struct stat* buffer, int flags),
           (dirfd, mapped, buffer, flags))
PATH_ENTRY(int, fstatat64, (int dirfd, const char* path, struct stat64* buffer, int flags),
           (dirfd, mapped, buffer, flags))
PATH_ENTRY(int, statx,
           (int dirfd, const char* path, int flags, unsigned int mask, struct statx* buffer),
           (dirfd, mapped, flags, mask, buffer))
PATH_ENTRY(int, access, (const char* path, int mode), (mapped, mode))
PATH_ENTRY(int, faccessat, (int dirfd, const char* path, int mode, int flags),
           (dirfd, mapped, mode, flags))
PATH_ENTRY(int, mkdir, (const char* path, mode_t mode), (mapped, mode))
PATH_ENTRY(int, mkdirat, (int dirfd, const char* path, mode_t mode), (dirfd, mapped, mode))
PATH_ENTRY(int, rmdir, (const char* path), (mapped))
PATH_ENTRY(int, unlink, (const char* path), (mapped))
PATH_ENTRY(int, unlinkat, (int dirfd, const char* path, int flags), (dirfd, mapped, flags))
PATH_ENTRY(int, remove, (const char* path), (mapped))
PATH_ENTRY(int, chmod, (const char* path, mode_t mode), (mapped, mode))
PATH_ENTRY(int, chown, (const char* path, uid_t owner, gid_t group), (mapped, owner, group))
PATH_ENTRY(int, lchown, (const char* path, uid_t owner, gid_t group), (mapped, owner, group))
PATH_ENTRY(int, truncate, (const char* path, off_t length), (mapped, length))
PATH_ENTRY(int, utime, (const char* path, const struct utimbuf* times), (mapped, times))
PATH_ENTRY(int, utimes, (const char* path, const struct timeval times[2]), (mapped, times))
PATH_ENTRY(int, chdir, (const char* path), (mapped))
PATH_ENTRY(int, mkfifo, (const char* path, mode_t mode), (mapped, mode))

KV_EXPORT int rename(const char* from, const char* to)
{
    typedef int (*fn)(const char*, const char*);
    NEXT(fn, rename);
    MAP(mapped_from, from);
    MAP(mapped_to, to);
    /* When one path is under the redirected caches and the other is in the root, the two may be on
       different file systems, and rename then fails with EXDEV. */
    return real_rename(mapped_from, mapped_to);
}

KV_EXPORT int link(const char* from, const char* to)
{
    typedef int (*fn)(const char*, const char*);
    NEXT(fn, link);
    /* Both names are mapped before the real call, so a path that is too long fails without
       creating a link. */
    MAP(mapped_from, from);
    MAP(mapped_to, to);
    return real_link(mapped_from, mapped_to);
}

/* The link's text is stored as given: only the new link's own location is mapped. */
PATH_ENTRY(int, symlink, (const char* target, const char* path), (target, mapped))

#undef MAP_FAILURE
#define MAP_FAILURE -1

PATH_ENTRY(ssize_t, readlink, (const char* path, char* buffer, size_t size), (mapped, buffer, size))
PATH_ENTRY(ssize_t, __readlink_chk,
           (const char* path, char* buffer, size_t size, size_t buffer_size),
           (mapped, buffer, size, buffer_size))

#undef MAP_FAILURE
#define MAP_FAILURE NULL

PATH_ENTRY(FILE*, fopen, (const char* path, const char* mode), (mapped, mode))
PATH_ENTRY(FILE*, fopen64, (const char* path, const char* mode), (mapped, mode))
PATH_ENTRY(FILE*, freopen, (const char* path, const char* mode, FILE* stream),
           (mapped, mode, stream))
PATH_ENTRY(DIR*, opendir, (const char* path), (mapped))

/* realpath answers in the caller's terms: a mapped location comes back without the root. */
KV_EXPORT char* realpath(const char* path, char* resolved)
{
    typedef char* (*fn)(const char*, char*);
    NEXT(fn, realpath);
    MAP(mapped, path);
    char* result = real_realpath(mapped, resolved);
    if (result != NULL && mapped != path) {
        /* Unmapping only shortens the text in place, so this works for the caller's buffer and for
           one the C library allocated, whose pointer can still be passed to free. */
        KVRootUnmapPath(result);
    }
    return result;
}

KV_EXPORT char* __realpath_chk(const char* path, char* resolved, size_t resolved_size)
{
    typedef char* (*fn)(const char*, char*, size_t);
    NEXT(fn, __realpath_chk);
    MAP(mapped, path);
    /* The size check applies to the full location including the root, before the prefix is
       stripped, so the buffer needs room for the longer form. */
    char* result = real___realpath_chk(mapped, resolved, resolved_size);
    if (result != NULL && mapped != path) {
        KVRootUnmapPath(result);
    }
    return result;
}

/* A bare library name has no leading slash and reaches the loader's usual search unchanged; only
   absolute paths are redirected. */
PATH_ENTRY(void*, dlopen, (const char* path, int flags), (mapped, flags))
