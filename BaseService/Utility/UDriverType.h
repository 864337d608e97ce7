// Build-time answers for the driver family: this is the inkjet family 2 driver.
#ifndef KV_UDRIVERTYPE_H
#define KV_UDRIVERTYPE_H

class UDriverType {
public:
    static constexpr bool isInkjetPrinter2() { return true; }
    static constexpr bool isQuorvex() { return false; }
    static constexpr bool isQuorvexBrand() { return false; }
    static constexpr bool isQuorvexVX() { return false; }
};

#endif
