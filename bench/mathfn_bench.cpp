// The library's own math functions beside the C library's, on the arguments the stages use:
// what the same bytes on every build cost. Each call depends on the last (latency, as in the
// stages' loops).
#include <benchmark/benchmark.h>

#include <cmath>

#include "common/mathfn.h"

namespace {

// The function is a template argument, so each benchmark gets its own loop with the callee known
// at compile time, and both libraries run through the same code.
template <double (*F)(double)>
void run_unary(benchmark::State &state, double start, double step) {
    double x = start, sink = 0.0;
    for (auto _ : state) {
        // Adding sink * 1e-300 makes the argument depend on the previous result without changing
        // it, since so small a term is lost in rounding. Without it the processor could overlap
        // the calls and the loop would show throughput.
        sink += F(x + sink * 1e-300);
        x += step;
        // Returns to start after about 1000 steps, which keeps the arguments in a fixed range: the
        // exponential runs from -20 to about -3.
        if (x > start + 1000 * step) x = start;
    }
    benchmark::DoNotOptimize(sink);
}

double c_exp(double x) { return std::exp(x); }
double c_log(double x) { return std::log(x); }
double c_sin(double x) { return std::sin(x); }
// The wrappers fix the second argument, so that two-argument functions fit the one-argument
// template.
double c_pow34(double x) { return std::pow(x, 0.75); }
double c_atan(double x) { return std::atan2(x, 1.7); }
double m_pow34(double x) { return svs::m_pow(x, 0.75); }
double m_atan(double x) { return svs::m_atan2(x, 1.7); }

void BM_Exp_Ours(benchmark::State &s) { run_unary<svs::m_exp>(s, -20.0, 0.017); }
void BM_Exp_CLibrary(benchmark::State &s) { run_unary<c_exp>(s, -20.0, 0.017); }
// Starts above zero, where the logarithm is defined, and climbs to about 3700.
void BM_Log_Ours(benchmark::State &s) { run_unary<svs::m_log>(s, 0.01, 3.7); }
void BM_Log_CLibrary(benchmark::State &s) { run_unary<c_log>(s, 0.01, 3.7); }
// From -3.1 to 3.2, about one full period.
void BM_Sin_Ours(benchmark::State &s) { run_unary<svs::m_sin>(s, -3.1, 0.0063); }
void BM_Sin_CLibrary(benchmark::State &s) { run_unary<c_sin>(s, -3.1, 0.0063); }
void BM_Pow34_Ours(benchmark::State &s) { run_unary<m_pow34>(s, 1.0, 37.0); }
void BM_Pow34_CLibrary(benchmark::State &s) { run_unary<c_pow34>(s, 1.0, 37.0); }
void BM_Atan2_Ours(benchmark::State &s) { run_unary<m_atan>(s, -5.0, 0.011); }
void BM_Atan2_CLibrary(benchmark::State &s) { run_unary<c_atan>(s, -5.0, 0.011); }

BENCHMARK(BM_Exp_Ours);
BENCHMARK(BM_Exp_CLibrary);
BENCHMARK(BM_Log_Ours);
BENCHMARK(BM_Log_CLibrary);
BENCHMARK(BM_Sin_Ours);
BENCHMARK(BM_Sin_CLibrary);
BENCHMARK(BM_Pow34_Ours);
BENCHMARK(BM_Pow34_CLibrary);
BENCHMARK(BM_Atan2_Ours);
BENCHMARK(BM_Atan2_CLibrary);

} // namespace
