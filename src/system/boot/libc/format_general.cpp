// %g without a maths library: the value is scaled by exact powers of ten in
// extended precision, which gives the first 15 significant digits correctly
// rounded (the loader prints 6). The 16th and 17th may be off by one in the
// last place; past 17 (more than a double holds) zeros are printed.
#include <stdint.h>

#include "FormatOutput.h"

namespace format
{

namespace
{

const int kMaxDigits = 17;
// Longer precisions print no more digits, only more zeros.
const int kMaxPrecision = 100;

// 10^k is exact in the 64-bit significand of a long double up to k = 27.
const int kMaxExactPower = 27;

long double power_of_ten(int exponent)
{
    long double power = 1;
    for (int i = 0; i < exponent; i++)
        power *= 10;
    return power;
}

// value * 10^exponent with as few roundings as possible.
long double scale(long double value, int exponent)
{
    for (; exponent > kMaxExactPower; exponent -= kMaxExactPower)
        value *= power_of_ten(kMaxExactPower);
    for (; exponent < -kMaxExactPower; exponent += kMaxExactPower)
        value /= power_of_ten(kMaxExactPower);
    return exponent >= 0 ? value * power_of_ten(exponent) : value / power_of_ten(-exponent);
}

// Rounds the positive finite `value` to `digits` significant decimal digits:
// value ~ mantissa * 10^(exponent - digits + 1), 10^(digits-1) <= mantissa < 10^digits.
void decimal_digits(double value, int digits, uint64_t& mantissa, int& exponent)
{
    // A first guess of the decimal exponent from the binary one (log10(2) ~ 0.30103).
    const int binaryExponent = (int)((__builtin_bit_cast(uint64_t, value) >> 52) & 0x7ff) - 1023;
    exponent = binaryExponent * 30103 / 100000;
    const uint64_t low = (uint64_t)power_of_ten(digits - 1);
    const uint64_t high = low * 10;

    // The guess is off by at most one for normal numbers and by 17 for the
    // smallest subnormal ones; the bound only guards against rounding at an
    // exact power of ten making the two tests disagree.
    long double scaled = 0;
    for (int tries = 0; tries < 32; tries++) {
        scaled = scale(value, digits - 1 - exponent);
        if (scaled >= high)
            exponent++;
        else if (scaled < low)
            exponent--;
        else
            break;
    }
    mantissa = (uint64_t)scaled;
    const long double fraction = scaled - mantissa;
    // Exact halves go to the even neighbour, as the default rounding mode does.
    if (fraction > 0.5L || (fraction == 0.5L && (mantissa & 1) != 0))
        mantissa++;
    if (mantissa == high) {
        mantissa = low;
        exponent++;
    }
}

} // namespace

void format_general(FormatOutput& out, Conversion conversion, double value, bool upperCase)
{
    const uint64_t bits = __builtin_bit_cast(uint64_t, value);
    const char* sign = "";
    if ((bits >> 63) != 0) {
        sign = "-";
        value = -value;
    } else if (conversion.flags & kPlus) {
        sign = "+";
    } else if (conversion.flags & kSpace) {
        sign = " ";
    }

    if (((bits >> 52) & 0x7ff) == 0x7ff) {
        const bool isNaN = (bits & 0xfffffffffffffULL) != 0;
        const char* text = isNaN ? (upperCase ? "NAN" : "nan") : (upperCase ? "INF" : "inf");
        conversion.flags &= ~kZeroPad;
        emit_field(out, conversion, sign, text, 3, 0);
        return;
    }

    int precision = conversion.precision < 0 ? 6 : conversion.precision;
    if (precision == 0)
        precision = 1;
    if (precision > kMaxPrecision)
        precision = kMaxPrecision;
    const int digitCount = precision < kMaxDigits ? precision : kMaxDigits;

    uint64_t mantissa = 0;
    int exponent = 0;
    if (value != 0)
        decimal_digits(value, digitCount, mantissa, exponent);
    char digits[kMaxPrecision];
    for (int i = precision; i-- > 0;) {
        if (i < digitCount) {
            digits[i] = '0' + mantissa % 10;
            mantissa /= 10;
        } else {
            digits[i] = '0';
        }
    }

    // Fixed form: at most kMaxPrecision digits, "0.", four zeros after the point.
    char text[kMaxPrecision + 16];
    int length = 0;
    int pointAt = -1;
    const bool fixed = exponent < precision && exponent >= -4;
    if (fixed) {
        if (exponent >= 0) {
            for (int i = 0; i <= exponent; i++)
                text[length++] = digits[i];
            pointAt = length;
            text[length++] = '.';
            for (int i = exponent + 1; i < precision; i++)
                text[length++] = digits[i];
        } else {
            text[length++] = '0';
            pointAt = length;
            text[length++] = '.';
            for (int i = exponent + 1; i < 0; i++)
                text[length++] = '0';
            for (int i = 0; i < precision; i++)
                text[length++] = digits[i];
        }
    } else {
        text[length++] = digits[0];
        pointAt = length;
        text[length++] = '.';
        for (int i = 1; i < precision; i++)
            text[length++] = digits[i];
    }

    if ((conversion.flags & kAlternate) == 0) {
        while (length > pointAt + 1 && text[length - 1] == '0')
            length--;
        if (length == pointAt + 1)
            length--;
    }

    if (!fixed) {
        text[length++] = upperCase ? 'E' : 'e';
        text[length++] = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude >= 100)
            text[length++] = '0' + magnitude / 100;
        text[length++] = '0' + magnitude / 10 % 10;
        text[length++] = '0' + magnitude % 10;
    }

    emit_field(out, conversion, sign, text, length, 0);
}

} // namespace format
