// The mathematical functions of the encoder, in one place.
//
// Every stage calls these instead of the C library directly, so that the values the encoder
// computes can be made the same on every build (the C runtimes of the platforms do not all
// round their results alike) by changing this one file.
#pragma once

#include <cmath>

namespace svs {

inline double m_sqrt(double x) { return std::sqrt(x); } // correctly rounded everywhere
inline double m_pow(double x, double y) { return std::pow(x, y); }
inline double m_exp(double x) { return std::exp(x); }
inline double m_log(double x) { return std::log(x); }
inline double m_sin(double x) { return std::sin(x); }
inline double m_cos(double x) { return std::cos(x); }
inline double m_atan2(double y, double x) { return std::atan2(y, x); }

// pi as the encoder takes it wherever it computes an angle.
constexpr double PI = 3.14159265358979;

} // namespace svs
