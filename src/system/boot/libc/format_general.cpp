// %g without a maths library: the double's exact value is expanded into
// decimal digits with a small big-integer type, then rounded to the precision
// (exact halves to even, as the default rounding mode does), so the digits
// are those of a correct C library for every value and precision.
#include <stdint.h>

#include "FormatOutput.h"

namespace format
{

namespace
{

// Longer precisions print no more digits, only more zeros.
const int kMaxPrecision = 100;
// The exact expansion of a double has at most 767 significant digits (the
// smallest subnormal number); chunks of nine digits round it up.
const int kMaxExactDigits = 780;

// An unsigned integer of up to 2560 bits: 2^53 * 5^1074 (the largest value
// the expansion of a subnormal number needs) has fewer than 2550.
class BigInteger
{
public:
    explicit BigInteger(uint64_t value) : fCount(0)
    {
        for (; value != 0; value >>= 32)
            fWords[fCount++] = (uint32_t)value;
    }

    bool IsZero() const { return fCount == 0; }

    void Multiply(uint32_t factor)
    {
        uint64_t carry = 0;
        for (int i = 0; i < fCount; i++) {
            const uint64_t product = (uint64_t)fWords[i] * factor + carry;
            fWords[i] = (uint32_t)product;
            carry = product >> 32;
        }
        if (carry != 0)
            fWords[fCount++] = (uint32_t)carry;
    }

    // Divides in place and returns the remainder.
    uint32_t Divide(uint32_t divisor)
    {
        uint64_t remainder = 0;
        for (int i = fCount; i-- > 0;) {
            const uint64_t current = (remainder << 32) | fWords[i];
            fWords[i] = (uint32_t)(current / divisor);
            remainder = current % divisor;
        }
        while (fCount > 0 && fWords[fCount - 1] == 0)
            fCount--;
        return (uint32_t)remainder;
    }

private:
    uint32_t fWords[80];
    int fCount;
};

// Writes the significant digits of the positive finite `value` (no leading
// zeros) and returns their count; value = 0.digits * 10^(exponent + 1).
int exact_digits(double value, char* digits, int& exponent)
{
    const uint64_t bits = __builtin_bit_cast(uint64_t, value);
    const int biasedExponent = (int)((bits >> 52) & 0x7ff);
    uint64_t mantissa = bits & ((1ULL << 52) - 1);
    int binaryExponent = -1074;
    if (biasedExponent != 0) {
        mantissa |= 1ULL << 52;
        binaryExponent = biasedExponent - 1075;
    }

    // value = mantissa * 2^e = (mantissa * 5^-e) * 10^e for negative e.
    BigInteger number(mantissa);
    int decimalShift = 0;
    if (binaryExponent >= 0) {
        for (; binaryExponent >= 31; binaryExponent -= 31)
            number.Multiply(1u << 31);
        number.Multiply(1u << binaryExponent);
    } else {
        decimalShift = binaryExponent;
        for (int power = -binaryExponent; power > 0; power -= 13) {
            uint32_t factor = 1;
            for (int i = 0; i < (power < 13 ? power : 13); i++)
                factor *= 5;
            number.Multiply(factor);
        }
    }

    char reversed[kMaxExactDigits];
    int length = 0;
    while (!number.IsZero()) {
        uint32_t chunk = number.Divide(1000000000);
        for (int i = 0; i < 9; i++, chunk /= 10)
            reversed[length++] = '0' + chunk % 10;
    }
    while (length > 1 && reversed[length - 1] == '0')
        length--;
    for (int i = 0; i < length; i++)
        digits[i] = reversed[length - 1 - i];
    exponent = length - 1 + decimalShift;
    return length;
}

// Cuts the digits to `precision`, rounding exact halves to even; a carry out
// of the first digit raises the exponent.
void round_digits(char* digits, int length, int precision, int& exponent)
{
    if (length <= precision)
        return;
    bool up = digits[precision] > '5';
    if (digits[precision] == '5') {
        up = (digits[precision - 1] - '0') % 2 != 0;
        for (int i = precision + 1; i < length && !up; i++)
            up = digits[i] != '0';
    }
    if (!up)
        return;
    int i = precision - 1;
    for (; i >= 0 && digits[i] == '9'; i--)
        digits[i] = '0';
    if (i >= 0) {
        digits[i]++;
    } else {
        digits[0] = '1';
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

    char digits[kMaxExactDigits];
    int exponent = 0;
    int digitCount = 0;
    if (value != 0) {
        digitCount = exact_digits(value, digits, exponent);
        round_digits(digits, digitCount, precision, exponent);
    }
    for (int i = digitCount; i < precision; i++)
        digits[i] = '0';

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
