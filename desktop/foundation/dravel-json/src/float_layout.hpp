#pragma once

#include <charconv>
#include <cmath>
#include <string>

namespace dravel_json::detail {

enum class FloatForm { Json, Debug, Plain };

// Lays out the shortest round-trip digits of v (a double or a float).
// Json: exponent form below 1e-5 and from 1e16; Debug: below 1e-4 and from
// 1e16; Plain: never. Whole numbers get ".0". The caller handles non-finite
// values.
template <class F>
void layout_float(std::string& out, F v, FloatForm form)
{
    if (v == 0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    const char* end = r.ptr;
    bool negative = *p == '-';
    if (negative) ++p;
    // p..end is "d[.ddd]e[+-]XX": collect the digits and the exponent.
    char digits[32];
    int n = 0;
    while (p != end && *p != 'e') {
        if (*p != '.') digits[n++] = *p;
        ++p;
    }
    ++p;  // 'e'
    bool exp_negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    int exp = 0;
    while (p != end) exp = exp * 10 + (*p++ - '0');
    if (exp_negative) exp = -exp;

    if (negative) out.push_back('-');
    double mag = std::fabs(static_cast<double>(v));
    bool exponent = false;
    if (form == FloatForm::Json) exponent = mag >= 1e16 || mag < 1e-5;
    if (form == FloatForm::Debug) exponent = mag >= 1e16 || mag < 1e-4;
    if (exponent) {
        out.push_back(digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(digits + 1, static_cast<std::size_t>(n - 1));
        }
        out.push_back('e');
        char eb[8];
        auto er = std::to_chars(eb, eb + sizeof eb, exp);
        out.append(eb, er.ptr);
        return;
    }
    if (exp >= n - 1) {
        out.append(digits, static_cast<std::size_t>(n));
        out.append(static_cast<std::size_t>(exp - (n - 1)), '0');
        out += ".0";
    } else if (exp >= 0) {
        out.append(digits, static_cast<std::size_t>(exp + 1));
        out.push_back('.');
        out.append(digits + exp + 1, static_cast<std::size_t>(n - exp - 1));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-exp - 1), '0');
        out.append(digits, static_cast<std::size_t>(n));
    }
}

} // namespace dravel_json::detail
