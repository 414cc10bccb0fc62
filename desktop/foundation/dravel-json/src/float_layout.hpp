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
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    std::size_t e_pos = sci.find('e');
    int exp = 0;
    const char* e_begin = sci.data() + e_pos + 1;
    if (*e_begin == '+') ++e_begin;
    std::from_chars(e_begin, sci.data() + sci.size(), exp);
    std::string digits;
    for (char c : sci.substr(0, e_pos))
        if (c != '.') digits.push_back(c);

    if (negative) out.push_back('-');
    double mag = std::fabs(static_cast<double>(v));
    bool exponent = false;
    if (form == FloatForm::Json) exponent = mag >= 1e16 || mag < 1e-5;
    if (form == FloatForm::Debug) exponent = mag >= 1e16 || mag < 1e-4;
    if (exponent) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out += std::to_string(exp);
        return;
    }
    int n = static_cast<int>(digits.size());
    if (exp >= n - 1) {
        out += digits;
        out.append(static_cast<std::size_t>(exp - (n - 1)), '0');
        out += ".0";
    } else if (exp >= 0) {
        out.append(digits, 0, static_cast<std::size_t>(exp + 1));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(exp + 1));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-exp - 1), '0');
        out += digits;
    }
}

} // namespace dravel_json::detail
