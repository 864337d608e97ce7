// The job's copy-deterrent choices (stamp mark, trust mark) read from the CUPS option
// parameters "KVIJ_St..." and "KVIJ_Tr...", with their defaults and the sizes derived from them.
//
// One object per process behind globalAltKVParams: the page device binds it at every copy start
// and deletes it at the copy's end. No getter caches an option: each reads it again. The data
// manager and document are borrowed. Failures are thrown as CException.
#pragma once

#include "CException.h"

#include <CoreGraphics/CoreGraphics.h>

#include <cstdint>
#include <string>

class CPTKPDataManager;
class PDFReference;

class CAltKVParams {
public:
    static OSStatus OnInitialize(CPTKPDataManager* dataManager, PDFReference* document);
    static void Dispose();

    int isPDEstampMark() const;
    int isPDEtrustMark() const;
    int isPDEstampFirstPageOnly() const;
    int isPDEtrustMarkDrawFront() const;
    int isPDEcolor() const;
    int getResolution() const;
    double getDrawContentResolution() const;

    int getPDEstampColor() const;
    int getPDEstampDensity() const;
    int getPDEstampRotateAngle() const;
    int getPDEstampMarkPosition() const;
    int getPDEstampMarkBetweenLine() const;
    int getPDEstampMarkStyle() const;
    int getPDESecuInfTrustMarkStyle() const;
    int getPDESecuInfStampStringCount() const { return 1; }
    int getPDESecuInfTrustStringCount() const;
    int getPDEtrustMarkSize() const;
    int getPDEtrustMarkArrange() const;
    int getPDEtrustMarkCopy() const;
    int getPDEtrustMarkDensity() const;
    int getPDEtrustMarkPattern() const;
    int getPDEtrustMarkColor() const;
    int getPDESecuInfTrustMarkColor() const { return getPDEtrustMarkColor(); }
    int getPDEtrustMarkAlignment() const;
    double getPDESecuInfTrustMarkAngle() const;

    const char* getPDESecuInfStampMarkName1Ptr();
    const char* getPDESecuInfTrustMarkName1Ptr();
    const char* getPDESecuInfTrustMarkName2Ptr();
    const char* getPDESecuInfTrustMarkName3Ptr();
    // The stamp font name as ASCII into the caller's buffer of size bytes, NUL-terminated.
    void getPDEstampMarkFontName(char* buffer, size_t size) const;
    const char* getPDESecuInfFontNamePtr();

    CGRect getPDESecuInfTrustMarkPaperRect() const;
    double getPDESecuInfTrustMarkFontSize() const;
    double getPDESecuInfTrustMarkStrBlank() const;
    double getPDESecuInfTrustMarkAlpha() const;
    int getPDEstampMarkFontSize() const;
    CGRect getPDESecuInfStampTextRect();
    CGRect getPDEstampMarkRect();
    CGRect getPDESecuInfpreviewPaperRect() { return getPDEstampMarkRect(); }

    // Measures a text in the stamp font at size 100; 0, or -1 when it cannot be measured.
    int getStringFrameRectAtCTFont(const char* text, CFStringEncoding encoding, CGRect* rect,
                                   CGPoint* point) const;
    // One Base64 option text decoded into result (which starts as the default).
    static OSStatus GetBase64DecodeString(const std::string& option, const char* fallback,
                                          std::string* result);

    // Legacy clean-up of the temporary mark folder: only our own plain files directly inside a
    // folder at or below kLegacyMarkFolder are removed; links are never followed.
    static constexpr const char* kLegacyMarkFolder = "/tmp/KOLVALaser/Stampmarks";
    // Removes each file whose name contains pattern and whose leading number is below limit.
    static void deleteOldFiles(const char* folder, const char* pattern, int limit);
    // Removes each ".pdf" file whose name holds none of keep1, keep2, "_TB" and "_WM".
    static void deleteBackupFiles(const char* folder, const char* keep1, const char* keep2);

    char* NameBuffer() { return mName; }
    int OrientationCode() const { return mOrientation; }

private:
    CAltKVParams() = default;
    int32_t Int(const char* key, int32_t fallback) const;
    std::string Text(const char* key, const char* fallback) const;
    const char* DecodedSlot(const char* key, char* area, char* slot);
    void PrintingArea(double* width, double* height) const;   // dots
    bool DirectionS() const;
    bool DirectionQ() const;

    CPTKPDataManager* mDataManager = nullptr;
    PDFReference* mDocument = nullptr;
    int32_t mOrientation = 2;   // 2 upright (rotation 0 or 180), else 1
    char mDecoded[4][520] = {};
    char mSlots[4][520] = {};
    char mName[64] = {};
    char mTrustFont[512] = {};
};

extern CAltKVParams* globalAltKVParams;
