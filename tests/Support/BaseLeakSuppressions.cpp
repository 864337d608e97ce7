// Bundles made through the bundle wrapper stay alive for the whole process on purpose (their
// entry points must outlive the wrapper), so the leak checker of sanitizer builds is told so.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:CFBundleCreate\n";
}
