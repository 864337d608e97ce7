/* The root tree. The system names macOS locations (/Library, /System, /Users, /Applications);
 * this layer redirects them onto one folder at the file-system boundary, so the code above keeps
 * the absolute paths as the system writes them. /tmp, /var, /dev and every other path pass
 * through untouched.
 *
 * The folder is the build's staged tree, or for an installed tree the folder that holds this
 * library in its System/Library/Frameworks, unless the environment variable KOLVA_ROOT names
 * another. An installed tree belongs to the program, and the CUPS server's filter user cannot
 * write into it: there /Library/Caches, where the system writes at run time, is the job's
 * TMPDIR instead (/tmp without one).
 * The layer works by interposition: a program links KVRootMap directly (kv_link_platform in
 * CMake), and then open, stat, mkdir, opendir, dlopen and their kin of every module in the
 * process see the mapped paths. */
#ifndef KV_ROOT_MAP_H
#define KV_ROOT_MAP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The folder that stands for "/" of the mapped locations, without a trailing slash. */
__attribute__((visibility("default"))) const char* KVRootMapRoot(void);

/* The folder that stands for /Library/Caches when it lies outside the root, else NULL. */
__attribute__((visibility("default"))) const char* KVRootMapCaches(void);

/* Reads KOLVA_ROOT again; for tests that switch to a root of their own. Not thread-safe. */
__attribute__((visibility("default"))) void KVRootMapReload(void);

/* Writes the mapped form of path into out (size bytes) and returns out; returns path itself when
 * it is not mapped. A mapped path that does not fit gives NULL (the caller fails with
 * ENAMETOOLONG). */
__attribute__((visibility("default"))) const char* KVRootMapPath(const char* path, char* out,
                                                                 size_t size);

/* The inverse for paths the layer hands back (realpath, getcwd): strips the root prefix of a
 * mapped location in place. */
__attribute__((visibility("default"))) void KVRootUnmapPath(char* path);

#ifdef __cplusplus
}
#endif

#endif
