// Walks the structure of a compact font format program, CID-keyed ones included, and reports
// where its tables lie and its font box. Glyph outlines are not interpreted.
//
// Built over bytes the caller owns and keeps alive while the reader lives. initialCffRead
// checks every position against the data: when it answers false the program is unusable and
// no position may be used. Every position it reports lies inside the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One INDEX: count, offset size, where its offsets end and where it ends; every element lies
// inside the data when ReadIndex accepted it.
struct CffIndex {
    int pos = -1;       // the count's position
    int count = 0;
    int offSize = 0;
    int dataBase = 0;   // position of the last offset byte; element i starts at dataBase + off[i]
    int end = 0;        // first byte after the INDEX
};

struct CffGlobal {
    int hdrSize = 0;          // the Name INDEX position
    int nameCount = 0;
    int stringIdxPos = 0;
    int stringCount = 0;
    bool cidKeyed = false;
    int charStringsOffset = 0;
    int charStringsCount = 0;
    int encodingOffset = 0;
    int charsetOffset = 0;
    int gsubrPos = 0;
    int gsubrCount = 0;
    int gsubrBias = 0;
    int fdSelectOffset = 0;
    int fdArrayOffset = 0;
    int nFontDicts = 1;
    std::vector<double> fontBBox;
    std::vector<double> fontMatrix;
    int fontNameSID = -1;
    int fullNameSID = -1;
    int familyNameSID = -1;
};

struct CffLocal {
    int privateOffset = 0;
    int privateSize = 0;
    int subrsOffset = 0;  // relative to the Private DICT
    int subrsPos = 0;
    int subrsCount = 0;
    int subrsBias = 0;
    std::vector<double> blueValues, otherBlues, familyBlues, familyOtherBlues, stemSnapH,
        stemSnapV;
    double stdHW = 0, stdVW = 0, blueScale = 0, blueShift = 0, blueFuzz = 0;
    double languageGroup = 0, defaultWidthX = 0, nominalWidthX = 0;
};

class Cff {
public:
    static constexpr int kMaxOperands = 48;   // the format's limit per operator

    Cff(const char* data, int length);
    ~Cff() = default;
    Cff(const Cff&) = delete;
    Cff& operator=(const Cff&) = delete;

    [[nodiscard]] bool initialCffRead();

    // A DICT or charstring number as an int: values beyond int (or not a number) saturate
    // instead of converting out of range, so a position so made fails the bounds checks.
    static int ToInt(double v);

    // A real number's text: AppendRealNibbles adds one byte's two nibbles to text, keeping the
    // first kRealTextKept characters (n counts them), and answers true at the end nibble;
    // RealTextValue reads the text, 0 when it is no number.
    static constexpr int kRealTextKept = 64;
    static constexpr int kRealTextBytes = 72;
    static bool AppendRealNibbles(int byte, char* text, int* n);
    static double RealTextValue(const char* text, int n);

    // False without a FontBBox of four values; else the values times 0.001.
    bool getFontBBox(double box[4]) const;
    int getCharsetBase() const { return mGlobal.charsetOffset; }
    int getCharStrBase() const { return mGlobal.charStringsOffset; }
    int getEncodingBase() const { return mGlobal.encodingOffset; }
    int getFontDictBase() const { return mGlobal.fdArrayOffset; }
    int getFDSelectBase() const { return mGlobal.fdSelectOffset; }
    int getStringIdxBase() const { return mGlobal.stringIdxPos; }
    int getLength() const { return static_cast<int>(mEnd - mStart); }
    const CffGlobal& getGlobal() const { return mGlobal; }
    // One record per font dictionary (the Top DICT's Private for a font that is not CID-keyed).
    const CffLocal& getLocal(int i) const { return mLocal[std::size_t(i)]; }
    // Operator names of the program's charstrings (Type 2 unless CharstringType says 1).
    const char* getCharstringOpName(int op, bool escaped) const;

    // The INDEX at pos of data[0, length), or false when any part of it lies outside.
    static bool ReadIndex(const unsigned char* data, int length, int pos, CffIndex* index);
    // Start and end of element i of an INDEX that ReadIndex accepted.
    static bool IndexElement(const unsigned char* data, const CffIndex& index, int i, int* start,
                             int* end);
    static int SubrBias(int count);

    // Read position helpers over the current DICT.
    void seekIndexEnd(int pos);
    int seekIndexData(int pos, int i);
    // One operand (pushed) or operator (applied); false at the end of the DICT or on a
    // failed check.
    bool readDictOp();

private:
    bool ReadStructure();
    bool ReadDict(int start, int end, CffLocal* local);
    bool ApplyOperator(int op);
    bool Integral(int i) const;

    const unsigned char* mStart;
    const unsigned char* mEnd;
    CffGlobal mGlobal;
    std::vector<CffLocal> mLocal;
    CffLocal* mCurrent;
    int mPos;
    int mDictEnd;
    bool mType1Charstrings;
    bool mFailed;
    double mOperands[kMaxOperands];
    bool mOperandIsReal[kMaxOperands];
    int mNOperands;
};
