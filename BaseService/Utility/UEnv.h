// The running system's version, as major * 10000 + minor * 100 + patch (10.7.5 is 100705);
// 0 means unknown and is below every threshold, so the code paths for old systems are taken.
#ifndef KV_UENV_H
#define KV_UENV_H

#include <cstdint>

// The thresholds the system tests.
enum EOSVersion : int32_t {
    kOSVersion10_3 = 100300,
    kOSVersion10_4 = 100400,
    kOSVersion10_6 = 100600,
    kOSVersion10_7 = 100700,
    kOSVersion10_8 = 100800,
    kOSVersion10_9 = 100900,
    kOSVersion10_13 = 101300
};

class UEnv {
public:
    // Read from the system version property list on the first call, and again while it is 0.
    static int32_t GetOSVersion();
    // The version is at least the threshold.
    static bool IsAboveOSVersion(int32_t threshold);
    // The version text's number, or 0 when the text is not "major.minor[.patch]" with a major
    // number of up to 4 digits and the others of up to 2 (blanks and tabs are skipped).
    static int32_t ParseVersion(const char* text);

    // Process-wide cache; 0 until a version was read.
    static int32_t mOSVersion;
};

#endif
